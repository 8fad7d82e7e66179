/*
 * Builds errors from two sets of numbers, the C runtime's errno and the Windows codes, but stores
 * a Windows code for both, so the is_ checks compare one kind of number. An errno goes through
 * windows_code_for first, while windows_error keeps its code as given. The text still follows the
 * source: strerror_s for an errno, FormatMessageW for a Windows code.
 */
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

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

namespace {

// Errors are told apart by the system's codes; the C runtime's numbers of
// the kinds callers decide on have one each.
unsigned long windows_code_for(int error_number) {
  switch (error_number) {
    case ENOSPC: return ERROR_DISK_FULL;
    case EACCES: return ERROR_ACCESS_DENIED;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EEXIST: return ERROR_FILE_EXISTS;
    // 0 means no match: os_error keeps it, so no is_ check holds, while last_os_error turns to
    // _doserrno instead.
    default: return 0;
  }
}

Error with_code(unsigned long code, std::string message) {
  return Error(static_cast<int>(code), std::move(message));
}

}  // namespace

Error os_error(int error_number, std::string_view prefix) {
  return with_code(windows_code_for(error_number), std::string(prefix) + os_error_text(error_number));
}

// The C runtime keeps the system's code of its last failed call beside errno.
Error last_os_error(std::string_view prefix) {
  // Saved first, because later calls may change errno.
  const int error_number = errno;
  unsigned long code = windows_code_for(error_number);
  if (code == 0) code = _doserrno;
  return with_code(code, std::string(prefix) + os_error_text(error_number));
}

bool is_disk_full(const Error& error) {
  const auto code = static_cast<unsigned long>(error.code());
  return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
}

bool is_access_denied(const Error& error) {
  return static_cast<unsigned long>(error.code()) == ERROR_ACCESS_DENIED;
}

bool is_not_found(const Error& error) {
  const auto code = static_cast<unsigned long>(error.code());
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

std::string windows_error_text(unsigned long code) {
  // With ALLOCATE_BUFFER the system allocates the text and stores its address here, hence the cast
  // below and the LocalFree. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments
  // are passed.
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text != nullptr) message = from_wide(std::wstring_view(text, length));
  if (text != nullptr) LocalFree(text);
  // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
  // is denied".
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  // A code the system has no text for still gives a message, such as "Windows error 12345".
  if (message.empty()) message = "Windows error " + std::to_string(code);
  return message;
}

std::string last_windows_error_text() { return windows_error_text(GetLastError()); }

Error windows_error(unsigned long code, std::string_view prefix) {
  return with_code(code, std::string(prefix) + windows_error_text(code));
}

Error last_windows_error(std::string_view prefix) { return windows_error(GetLastError(), prefix); }

}  // namespace zv::platform
