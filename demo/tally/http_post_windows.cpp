/*
 * Sends one POST through WinHTTP and returns the status and body, or an error text, in an
 * HttpAnswer. The address is split and its scheme checked before anything is opened; then session,
 * connection and request are opened, each from the one before, and the answer is read in pieces
 * until it ends. A failed open, send or read returns at once with its reason, and the handles
 * close themselves in reverse order.
 */
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <memory>
#include <string>

#include "http_post.hpp"
#include "utf16_windows.hpp"

// WinHTTP in place of libcurl: the same limits and refusals. The system's
// proxy settings apply to addresses elsewhere; this computer's own servers
// (Tally, a local engine) are always reached directly.

namespace zv::demo::tally {

namespace {

struct InternetDeleter {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetDeleter>;

// WinHTTP's own error texts live in winhttp.dll, the rest in the system's.
std::string error_text(DWORD code) {
  // The system allocates the text and stores its address here, so it is released with LocalFree
  // once copied. Inserts such as %1 are left as they are, since no arguments are passed for them.
  wchar_t* text = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM |
                      FORMAT_MESSAGE_FROM_HMODULE;
  const DWORD length = FormatMessageW(flags, GetModuleHandleW(L"winhttp.dll"), code, 0,
                                      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text != nullptr) message = utf8(std::wstring_view(text, length));
  if (text != nullptr) LocalFree(text);
  // System messages usually end in a full stop and a line end; without them the text fits inside a
  // longer message.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                              message.back() == '.'))
    message.pop_back();
  if (message.empty()) message = "WinHTTP error " + std::to_string(code);
  return message;
}

// Call it straight after the failing call, since another system call may replace the thread's
// error code.
std::string last_error() { return error_text(GetLastError()); }

bool on_this_computer(std::wstring_view host) {
  return host == L"127.0.0.1" || host == L"localhost" || host == L"[::1]" || host == L"::1";
}

}  // namespace

HttpAnswer http_post(const std::string& url, const std::string& content_type, const std::string& body,
                     long timeout_seconds) {
  HttpAnswer answer;
  const std::wstring wide_url = utf16(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // Lengths of -1 ask for pointers into wide_url instead of copies, so wide_url must stay
  // unchanged while parts is used. The pieces are not null-terminated, hence the lengths used
  // below. For an address ending in /a?b=1 the path is /a and the extra part ?b=1, joined again
  // for the request.
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  // utf16 gives an empty string for invalid UTF-8, so such an address is refused here too.
  if (wide_url.empty() || !WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts)) {
    answer.error = "not a web address: " + url;
    return answer;
  }
  // Only web addresses: never a file or another protocol.
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    answer.error = "not an http or https address: " + url;
    return answer;
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  const bool direct = on_this_computer(host);
  Internet session(WinHttpOpen(L"Zentavo-Tally-Connector",
                               direct ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  // Windows before 8.1 (and Wine) know no automatic proxy type.
  if (!session && !direct)
    session.reset(WinHttpOpen(L"Zentavo-Tally-Connector", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    answer.error = "could not prepare an HTTP request: " + last_error();
    return answer;
  }
  // The limits set below apply to single operations, so an answer that trickles in could go on
  // without end. This deadline, counted from before the connection, bounds the reading: with
  // timeout_seconds 30, one wait may last 30,000 ms, and no new read starts once 30 seconds have
  // passed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  const int connect_ms = 5'000;
  const int stall_ms = static_cast<int>(timeout_seconds * 1000);
  WinHttpSetTimeouts(session.get(), connect_ms, connect_ms, stall_ms, stall_ms);
  Internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) {
    answer.error = last_error();
    return answer;
  }
  const DWORD secure = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  Internet request(WinHttpOpenRequest(connection.get(), L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, secure));
  if (!request) {
    answer.error = last_error();
    return answer;
  }
  // No redirect is followed, to another protocol or anywhere else.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  const std::wstring headers = L"Content-Type: " + utf16(content_type) + L"\r\n";
  // The whole body goes out with the headers: its size is given both as the part sent now and as
  // the total, so no further write is needed.
  if (!WinHttpSendRequest(request.get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                          const_cast<char*>(body.data()), static_cast<DWORD>(body.size()),
                          static_cast<DWORD>(body.size()), 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    answer.error = last_error();
    return answer;
  }
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    answer.error = last_error();
    return answer;
  }
  answer.status = static_cast<long>(status);
  char buffer[16 * 1024];
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      answer.error = "the answer took longer than " + std::to_string(timeout_seconds) + " seconds";
      return answer;
    }
    DWORD got = 0;
    if (!WinHttpReadData(request.get(), buffer, sizeof buffer, &got)) {
      answer.error = last_error();
      return answer;
    }
    // Zero bytes from a read that succeeded mark the end of the answer.
    if (got == 0) break;
    answer.body.append(buffer, got);
  }
  return answer;
}

}  // namespace zv::demo::tally
