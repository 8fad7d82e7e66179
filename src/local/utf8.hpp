#pragma once
// UTF-8 checks for text that comes from files and child programs.

#include <string>
#include <string_view>

namespace zv::local {

// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The text with every invalid sequence replaced by U+FFFD, otherwise unchanged.
std::string utf8_lossy(std::string_view bytes);

}  // namespace zv::local
