/*
 * Turns errno values into text and into Errors whose code is the errno itself, which the is_
 * checks compare directly.
 */
#include <cerrno>
#include <cstring>

#include "platform/os_error.hpp"

namespace zv::platform {

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer.
  return std::string(strerror_r(error_number, buffer, sizeof buffer));
}

std::string last_os_error_text() { return os_error_text(errno); }

Error os_error(int error_number, std::string_view prefix) {
  return Error(error_number, std::string(prefix) + os_error_text(error_number));
}

// errno is read as the argument, before the string work that could change it.
Error last_os_error(std::string_view prefix) { return os_error(errno, prefix); }

// A used-up disk quota (EDQUOT) counts as a full disk too.
bool is_disk_full(const Error& error) { return error.code() == ENOSPC || error.code() == EDQUOT; }

bool is_access_denied(const Error& error) { return error.code() == EACCES || error.code() == EPERM; }

bool is_not_found(const Error& error) { return error.code() == ENOENT; }

}  // namespace zv::platform
