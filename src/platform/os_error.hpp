#pragma once
// The operating system's own text for an error number, as shown to the user.

#include <string>

namespace zv::platform {

std::string os_error_text(int error_number);
// The text for the current errno.
std::string last_os_error_text();

}  // namespace zv::platform
