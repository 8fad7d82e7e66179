#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/os_error.hpp"
#include "platform/os_error_windows.hpp"
#include "platform/wide_text_windows.hpp"

namespace zv::platform {

// The C runtime's error numbers (from its file and pipe calls).
std::string os_error_text(int error_number) {
  char buffer[256];
  if (strerror_s(buffer, sizeof buffer, error_number) != 0) return "error " + std::to_string(error_number);
  return buffer;
}

std::string last_os_error_text() { return os_error_text(errno); }

std::string windows_error_text(unsigned long code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text != nullptr) message = from_wide(std::wstring_view(text, length));
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  if (message.empty()) message = "Windows error " + std::to_string(code);
  return message;
}

std::string last_windows_error_text() { return windows_error_text(GetLastError()); }

}  // namespace zv::platform
