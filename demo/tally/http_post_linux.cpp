/*
 * Sends one POST through libcurl's easy interface and gathers the status and body into an
 * HttpAnswer. The global set-up runs once per process, and each call then builds, performs and
 * cleans up a handle of its own. A failed transfer fills the error text, while any HTTP status,
 * even 404 or a redirect's 302, counts as an answer.
 */
#include "http_post.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace zv::demo::tally {

namespace {

// libcurl calls this for each piece of the body as it arrives; returning anything but the full
// size would make it abort the transfer.
size_t append(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeadersDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

HttpAnswer http_post(const std::string& url, const std::string& content_type,
                     const std::string& body, long timeout_seconds) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  HttpAnswer answer;
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    answer.error = "could not prepare an HTTP request";
    return answer;
  }
  std::unique_ptr<curl_slist, HeadersDeleter> headers(
      curl_slist_append(nullptr, ("Content-Type: " + content_type).c_str()));
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // Only web addresses: never a file or another protocol, even on redirect.
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  // libcurl keeps only the pointer, so body must outlive the transfer; the explicit size lets it
  // carry zero bytes.
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, timeout_seconds);
  // Keeps libcurl's time limits from using signals, which do not mix with threads.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_text);
  const CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) {
    answer.error = error_text[0] ? error_text : curl_easy_strerror(code);
    return answer;
  }
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

}  // namespace zv::demo::tally
