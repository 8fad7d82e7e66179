// HTTP(S) GET through WinHTTP on Windows, with the same bounds as the libcurl
// side: TLS 1.2 or later with the system's certificate checks, the system's
// proxy settings, a connect limit, a stall limit on every read, a byte limit,
// at most five redirects and those to https only. A stop request closes the
// request handle from the stopping thread, which WinHTTP documents as the way
// to end a request in progress: the blocked call returns at once.

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <stop_token>

#include "common/url/url.hpp"
#include "platform/net/http_fetch.hpp"
#include "platform/os_error_windows.hpp"
#include "platform/wide_text_windows.hpp"

namespace zv::platform {

namespace {

struct InternetCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

std::string winhttp_error(DWORD code) {
  static HMODULE messages = GetModuleHandleW(L"winhttp.dll");
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     messages, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return "network error " + std::to_string(code);
  std::wstring wide(text, length);
  LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ')) wide.pop_back();
  if (!wide.empty() && wide.back() == L'.') wide.pop_back();
  return from_wide(wide);
}

std::string last_error() { return winhttp_error(GetLastError()); }

// Where the body goes: memory or a file, both with a byte limit.
struct Sink {
  std::string* text = nullptr;
  HANDLE file = INVALID_HANDLE_VALUE;
  std::uint64_t max_bytes = 0;
  std::uint64_t received = 0;
  std::uint64_t total = 0;  // the declared length, 0 while unknown
  const FetchControl* control = nullptr;
};

// The request under way, which a stop request closes.
struct Cancel {
  std::mutex mutex;
  HINTERNET active = nullptr;  // guarded by mutex
  bool stopped = false;        // guarded by mutex

  void stop() {
    std::lock_guard lock(mutex);
    stopped = true;
    if (active != nullptr) WinHttpCloseHandle(std::exchange(active, nullptr));
  }
  bool was_stopped() {
    std::lock_guard lock(mutex);
    return stopped;
  }
  // False when a stop came first (the handle is then closed here).
  bool hold(HINTERNET request) {
    std::lock_guard lock(mutex);
    if (stopped) {
      WinHttpCloseHandle(request);
      return false;
    }
    active = request;
    return true;
  }
  void close() {
    std::lock_guard lock(mutex);
    if (active != nullptr) WinHttpCloseHandle(std::exchange(active, nullptr));
  }
};

Status take_body(HINTERNET request, Sink& sink) {
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &got))
      return fail(last_error());
    if (got == 0) return {};
    sink.received += got;
    if (sink.received > sink.max_bytes) return fail("the answer is larger than expected");
    if (sink.control != nullptr && sink.control->progress)
      sink.control->progress(sink.received, sink.total);
    if (sink.text != nullptr) {
      sink.text->append(buffer.data(), got);
    } else {
      DWORD written = 0;
      if (!WriteFile(sink.file, buffer.data(), got, &written, nullptr) || written != got)
        return fail(last_windows_error("the download could not be written: "));
    }
  }
}

DWORD query_number(HINTERNET request, DWORD what) {
  DWORD value = 0, size = sizeof value;
  if (!WinHttpQueryHeaders(request, what | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &value,
                           &size, WINHTTP_NO_HEADER_INDEX))
    return 0;
  return value;
}

std::string query_text(HINTERNET request, DWORD what) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (size == 0) return {};
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
    return {};
  text.resize(size / sizeof(wchar_t));
  return from_wide(text);
}

Status transfer_request(const std::string& first_url, const FetchLimits& limits, Sink& sink,
                        Cancel& cancel);

Status transfer(const std::string& url, const FetchLimits& limits, Sink& sink) {
  Cancel cancel;
  std::optional<std::stop_callback<std::function<void()>>> on_stop;
  if (sink.control != nullptr && sink.control->stop.stop_possible())
    on_stop.emplace(sink.control->stop, std::function<void()>([&cancel] { cancel.stop(); }));
  auto done = transfer_request(url, limits, sink, cancel);
  cancel.close();
  // Whatever failed once the stop came, the stop is the reason.
  if (!done && cancel.was_stopped()) return fail(closing_text);
  return done;
}

Status transfer_request(const std::string& first_url, const FetchLimits& limits, Sink& sink,
                        Cancel& cancel) {
  // The system's proxy settings (Windows 8.1 and later); older systems and
  // Wine take the default proxy.
  Internet session(WinHttpOpen(L"Zentavo", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session)
    session.reset(WinHttpOpen(L"Zentavo", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return fail("the network could not be used: " + last_error());
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
  protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
  if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;  // a system without TLS 1.3
    WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  const int connect_ms = static_cast<int>(std::clamp<long long>(limits.connect.count(), 1, 600000));
  const int stall_ms = static_cast<int>(std::clamp<long long>(limits.stall.count(), 1000, 600000));
  if (!WinHttpSetTimeouts(session.get(), connect_ms, connect_ms, stall_ms, stall_ms))
    return fail(last_error());

  std::string url = first_url;
  for (int redirects = 0;; ++redirects) {
    if (cancel.was_stopped()) return fail(closing_text);
    auto parsed = url::parse(url);
    if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https"))
      return fail("the address is not an http or https address");
    const bool secure = parsed->scheme() == "https";
    auto host = to_wide(parsed->hostname());
    auto path = to_wide(parsed->pathname() + parsed->search());
    if (!host || !path) return fail("the address is not valid text");
    std::wstring host_name = *host;
    if (host_name.size() > 2 && host_name.front() == L'[') host_name = host_name.substr(1, host_name.size() - 2);
    const INTERNET_PORT port = parsed->port_or_default().value_or(secure ? 443 : 80);

    Internet connection(WinHttpConnect(session.get(), host_name.c_str(), port, 0));
    if (!connection) return fail(last_error());
    HINTERNET opened = WinHttpOpenRequest(connection.get(), L"GET", path->c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
    if (opened == nullptr) return fail(last_error());
    // Owned by `cancel` from here: closed by a stop, or at the end of this
    // step (before its connection).
    if (!cancel.hold(opened)) return fail(closing_text);
    struct Held {
      Cancel& cancel;
      HINTERNET handle;
      HINTERNET get() const { return handle; }
      ~Held() { cancel.close(); }
    } request{cancel, opened};
    // Redirects are followed here, so that each is checked to be https.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr))
      return fail(last_error());
    const DWORD status = query_number(request.get(), WINHTTP_QUERY_STATUS_CODE);
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
      if (redirects >= 5) return fail("the server redirected too often");
      const std::string location = query_text(request.get(), WINHTTP_QUERY_LOCATION);
      auto next = url::parse(location, &*parsed);
      if (!next || next->scheme() != "https") return fail("the server redirected to an address that is not https");
      url = next->href();
      continue;
    }
    if (status < 200 || status > 299) return fail("the server answered with status " + std::to_string(status));
    // A declared length larger than allowed ends the transfer before the body.
    const std::string length = query_text(request.get(), WINHTTP_QUERY_CONTENT_LENGTH);
    if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) > limits.max_bytes)
      return fail("the answer is larger than expected");
    if (!length.empty()) sink.total = std::strtoull(length.c_str(), nullptr, 10);
    if (auto taken = take_body(request.get(), sink); !taken) return taken;
    if (!length.empty() && sink.received != std::strtoull(length.c_str(), nullptr, 10))
      return fail("the answer was cut off");
    return {};
  }
}

}  // namespace

Result<std::string> http_get(const std::string& url, const FetchLimits& limits,
                             const FetchControl& control) {
  std::string body;
  Sink sink{.text = &body, .max_bytes = limits.max_bytes, .control = &control};
  if (auto done = transfer(url, limits, sink); !done) return fail(done.error());
  return body;
}

Status http_download(const std::string& url, const std::filesystem::path& file, unsigned,
                     const FetchLimits& limits, const FetchControl& control) {
  // A new file only; the folder it goes into is the user's alone already.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(last_windows_error("the download could not be saved: "));
  Sink sink{.file = handle, .max_bytes = limits.max_bytes, .control = &control};
  auto done = transfer(url, limits, sink);
  if (done && !FlushFileBuffers(handle)) done = fail(last_windows_error("the download could not be saved: "));
  CloseHandle(handle);
  if (!done) DeleteFileW(file.c_str());
  return done;
}

}  // namespace zv::platform
