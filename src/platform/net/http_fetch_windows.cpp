// HTTP(S) GET through WinHTTP on Windows, with the same bounds as the libcurl
// side: TLS 1.2 or later with the system's certificate checks, the system's
// proxy settings, a connect limit, a stall limit on every read, a byte limit,
// at most five redirects and those to https only, and a stop flag checked
// between reads. A read that stalls is only ended by the stall limit (WinHTTP
// cannot be asked to stop a blocking read from the same thread).

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdio>
#include <memory>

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
  const std::atomic<bool>* stop = nullptr;
};

Status take_body(HINTERNET request, Sink& sink) {
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    if (sink.stop != nullptr && sink.stop->load()) return fail("Zentavo is closing");
    DWORD got = 0;
    if (!WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &got))
      return fail(last_error());
    if (got == 0) return {};
    sink.received += got;
    if (sink.received > sink.max_bytes) return fail("the answer is larger than expected");
    if (sink.text != nullptr) {
      sink.text->append(buffer.data(), got);
    } else {
      DWORD written = 0;
      if (!WriteFile(sink.file, buffer.data(), got, &written, nullptr) || written != got)
        return fail("the download could not be written: " + last_windows_error_text());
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

Status transfer(const std::string& first_url, const FetchLimits& limits, Sink& sink) {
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
    if (sink.stop != nullptr && sink.stop->load()) return fail("Zentavo is closing");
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
    Internet request(WinHttpOpenRequest(connection.get(), L"GET", path->c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return fail(last_error());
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
    if (auto taken = take_body(request.get(), sink); !taken) return taken;
    if (!length.empty() && sink.received != std::strtoull(length.c_str(), nullptr, 10))
      return fail("the answer was cut off");
    return {};
  }
}

}  // namespace

Result<std::string> http_get(const std::string& url, const FetchLimits& limits) {
  std::string body;
  Sink sink{.text = &body, .max_bytes = limits.max_bytes, .stop = limits.stop};
  if (auto done = transfer(url, limits, sink); !done) return fail(done.error());
  return body;
}

Status http_download(const std::string& url, const std::filesystem::path& file, unsigned,
                     const FetchLimits& limits) {
  // A new file only; the folder it goes into is the user's alone already.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail("the download could not be saved: " + last_windows_error_text());
  Sink sink{.file = handle, .max_bytes = limits.max_bytes, .stop = limits.stop};
  auto done = transfer(url, limits, sink);
  if (done && !FlushFileBuffers(handle)) done = fail("the download could not be saved: " + last_windows_error_text());
  CloseHandle(handle);
  if (!done) DeleteFileW(file.c_str());
  return done;
}

}  // namespace zv::platform
