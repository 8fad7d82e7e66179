#pragma once
// Small text helpers shared by every subsystem.

#include <string>
#include <string_view>

namespace zv {

// Removes white space (space, tab, CR, LF, FF, VT) at both ends.
std::string_view trim(std::string_view text);

// Lowercase hexadecimal of the bytes, two digits per byte, high nibble first.
std::string to_hex(std::string_view bytes);

}  // namespace zv
