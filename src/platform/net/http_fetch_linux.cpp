/*
 * Fetches a URL through libcurl into memory or into a new file. http_get and http_download each
 * set up a Sink and hand it to transfer, which drives one multi handle until curl reports the end.
 * Curl calls on_body and on_progress on the thread that runs transfer, so the Sink they share
 * needs no lock. Either callback can end the transfer by leaving its reason in the Sink's error,
 * which transfer reports before curl's own. A stop request may come from another thread; it only
 * wakes the wait, and the loop then ends.
 */
#include <curl/curl.h>
#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stop_token>

#include "platform/fs/file.hpp"
#include "platform/net/http_fetch.hpp"
#include "platform/os_error.hpp"

namespace zv::platform {

namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// A multi handle with the one transfer it runs; the transfer leaves it
// before either is cleaned up.
class MultiTransfer {
 public:
  MultiTransfer(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    if (multi_ != nullptr) added_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK;
  }
  ~MultiTransfer() {
    // A handle that was never added is not removed; the easy handle itself stays with its
    // CurlHandle, which outlives this object in transfer.
    if (added_) curl_multi_remove_handle(multi_, easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }
  MultiTransfer(const MultiTransfer&) = delete;
  MultiTransfer& operator=(const MultiTransfer&) = delete;
  bool ready() const { return added_; }
  CURLM* get() const { return multi_; }

 private:
  CURLM* multi_;
  CURL* easy_;
  bool added_ = false;
};

// The body's destination: memory, or a file, both with a byte limit.
struct Sink {
  // With text null the body goes to file, so one of the two must be set.
  std::string* text = nullptr;
  const UniqueFd* file = nullptr;
  std::uint64_t max_bytes = 0;
  std::uint64_t received = 0;
  std::string error;  // set when the sink itself ended the transfer
  const FetchControl* control = nullptr;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  // Counted before the check, so the piece that crosses the limit is dropped whole: with a limit
  // of 10 and 8 received, a piece of 4 makes 12 and none of it is stored.
  sink->received += bytes;
  if (sink->received > sink->max_bytes) {
    sink->error = "the answer is larger than expected";
    return CURL_WRITEFUNC_ERROR;
  }
  if (sink->text != nullptr) {
    sink->text->append(data, bytes);
  } else if (auto written = write_all(*sink->file, std::string_view(data, bytes)); !written) {
    sink->error = "the download could not be written: " + written.error();
    return CURL_WRITEFUNC_ERROR;
  }
  return bytes;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* sink = static_cast<Sink*>(user);
  if (sink->control->stop.stop_requested()) {
    sink->error = closing_text;
    // A nonzero return makes curl abort the transfer.
    return 1;
  }
  if (sink->control->progress)
    sink->control->progress(static_cast<std::uint64_t>(std::max<curl_off_t>(now, 0)),
                            static_cast<std::uint64_t>(std::max<curl_off_t>(total, 0)));
  return 0;
}

Status init_once() {
  // curl_global_init runs once per process even when threads race here; its result is kept, so a
  // failed start is reported to later callers too and not tried again.
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (code != CURLE_OK)
    return fail(std::string("the network library could not start: ") + curl_easy_strerror(code));
  return {};
}

Status transfer(const std::string& url, const FetchLimits& limits, Sink& sink) {
  if (auto ready = init_once(); !ready) return ready;
  CurlHandle curl(curl_easy_init());
  if (!curl) return fail("the network library could not start");
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  // Fewer than one byte a second over the stall limit ends the transfer.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Curl takes whole seconds here: 30000 ms becomes 30 and 1500 ms becomes 1. A limit under a
  // second would become 0, which turns the check off, so it is raised to 1.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(std::max<long long>(1, limits.stall.count() / 1000)));
  // This refuses a body whose declared size is too large before it is read; on_body catches one
  // that declares no size.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &sink);
  // Curl leaves the progress callback uncalled unless this is 0, and on_progress is also where a
  // stop is noticed during a busy transfer.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Zentavo");

  // The transfer runs in a multi handle so that its wait can be woken: a
  // stop request wakes curl_multi_poll at once, whatever curl waits for
  // (a name lookup, a connection, a silent server).
  MultiTransfer multi(curl_multi_init(), h);
  if (!multi.ready()) return fail("the network library could not start");
  // Declared after multi so that it is destroyed first: its destructor waits for a callback
  // running on another thread, so the wake never reaches a multi handle already cleaned up.
  std::stop_callback wake(sink.control->stop, [&multi] { curl_multi_wakeup(multi.get()); });
  CURLcode code = CURLE_OK;
  for (;;) {
    int running = 0;
    if (CURLMcode m = curl_multi_perform(multi.get(), &running); m != CURLM_OK)
      return fail(std::string("the network library failed: ") + curl_multi_strerror(m));
    // curl_multi_perform returns CURLM_OK even when the transfer itself failed; that result comes
    // only in the DONE message.
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
        if (message->msg == CURLMSG_DONE) code = message->data.result;
      break;
    }
    // A stop that arrives after this check is not lost: the wakeup stays pending and makes the
    // next curl_multi_poll return at once.
    if (sink.control->stop.stop_requested()) return fail(closing_text);
    // Curl shortens this wait to its own next timer (connect, stall).
    if (CURLMcode m = curl_multi_poll(multi.get(), nullptr, 0, 60000, nullptr); m != CURLM_OK)
      return fail(std::string("the network library failed: ") + curl_multi_strerror(m));
  }
  // When a callback ended the transfer, curl's code says only that it was aborted or a write
  // failed, so the sink's reason goes first.
  if (!sink.error.empty()) return fail(sink.error);
  if (code != CURLE_OK)
    return fail(error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code));
  // The status is checked after the body has reached the sink, so an error page may already be
  // stored; the callers discard it on failure.
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299)
    return fail("the server answered with status " + std::to_string(status));
  return {};
}

}  // namespace

Result<std::string> http_get(const std::string& url, const FetchLimits& limits,
                             const FetchControl& control) {
  std::string body;
  Sink sink{.text = &body, .max_bytes = limits.max_bytes, .control = &control};
  if (auto done = transfer(url, limits, sink); !done) return fail(done.error());
  return body;
}

Status http_download(const std::string& url, const std::filesystem::path& file, unsigned mode,
                     const FetchLimits& limits, const FetchControl& control) {
  // O_EXCL makes an existing file an error, and that return comes before the removal below, so a
  // file made by someone else is not deleted.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd) return fail(last_os_error("the download could not be saved: "));
  Sink sink{.file = &fd, .max_bytes = limits.max_bytes, .control = &control};
  auto done = transfer(url, limits, sink);
  // Data that could not be flushed to disk counts as a failed download, and the file is removed
  // like any other partial one.
  if (done && ::fsync(fd.get()) != 0)
    done = fail(last_os_error("the download could not be saved: "));
  if (!done) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }
  return done;
}

}  // namespace zv::platform
