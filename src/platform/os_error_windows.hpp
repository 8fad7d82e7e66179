#pragma once
// The system's text for a Windows error code (GetLastError), as shown to the
// user, and failures that keep that code. Only *_windows.cpp files include
// this.

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace zv::platform {

std::string windows_error_text(unsigned long code);
std::string last_windows_error_text();

// The failure GetLastError reports now (call it right after the call that
// failed), or the one for a code a call returned: its text after prefix,
// with the code.
Error last_windows_error(std::string_view prefix = {});
Error windows_error(unsigned long code, std::string_view prefix = {});

}  // namespace zv::platform
