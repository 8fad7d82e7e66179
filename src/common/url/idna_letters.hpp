#pragma once
// The code points a host label can hold and still be converted in one
// pass: letters already in normal form, kept as they are, and those UTS #46
// maps one for one onto such a letter or an ASCII letter, digit or hyphen
// (capitals, full-width forms) or ignores (the soft hyphen). Once mapped, a
// label of these needs no normalisation, and no bidi or joiner rule applies
// to it. Most international host names are written this way.

namespace zv::url {

// What a code point becomes: itself or what it maps to, kIgnored, or
// kUnlisted for one that needs the full conversion.
inline constexpr char32_t kIgnored = 0xFFFFFFFE;
inline constexpr char32_t kUnlisted = 0xFFFFFFFF;
char32_t simple_mapping(char32_t code_point);

}  // namespace zv::url
