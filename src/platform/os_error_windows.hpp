#pragma once
// The system's text for a Windows error code (GetLastError), as shown to the
// user. Only *_windows.cpp files include this.

#include <string>

namespace zv::platform {

std::string windows_error_text(unsigned long code);
std::string last_windows_error_text();

}  // namespace zv::platform
