#pragma once
// UTF-8 (the program's text everywhere) to and from the UTF-16 of Windows
// calls. Only *_windows.cpp files include this.

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace zv::platform {

// Fails on text that is not valid UTF-8, so nothing is silently replaced.
Result<std::wstring> to_wide(std::string_view utf8);
// Unpaired surrogates come out as U+FFFD.
std::string from_wide(std::wstring_view wide);

}  // namespace zv::platform
