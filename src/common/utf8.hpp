#pragma once
// UTF-8 checks and decoding with replacement. Text arrives as arbitrary bytes
// (addresses from the environment, pages and the web view; files; other
// programs' output); like a browser, we read it as code points and turn every
// ill-formed sequence into U+FFFD rather than refusing or guessing.

#include <string>
#include <string_view>

namespace zv {

// Decodes bytes as the WHATWG Encoding Standard's UTF-8 decoder does: each
// maximal ill-formed subpart becomes one U+FFFD.
std::u32string decode_utf8(std::string_view bytes);

// Appends the UTF-8 form of a code point (which must be a scalar value).
void append_utf8(std::string& out, char32_t code_point);

std::string encode_utf8(std::u32string_view code_points);

// The input with every ill-formed sequence replaced by U+FFFD, otherwise
// unchanged. (After this the URL parser may work on bytes, since every
// delimiter it looks for is ASCII.)
std::string utf8_lossy(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or code
// points above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

bool is_ascii(std::string_view text);

}  // namespace zv
