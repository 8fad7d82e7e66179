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

}  // namespace zv::platform
