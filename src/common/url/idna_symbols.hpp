#pragma once
// Symbols and punctuation that UTS #46 keeps valid (IDNA2003 allowed them)
// while IDNA2008, which libidn2 also enforces, disallows them: "♥.net" is a
// host to browsers, so it must be one to us.

#include <optional>

namespace zv::url {

// The symbol's bidi class as far as the label checks care.
enum class SymbolBidi { kOther, kRight, kArabic };

// The bidi group when the code point is such a symbol.
std::optional<SymbolBidi> uts46_valid_symbol(char32_t code_point);

}  // namespace zv::url
