#pragma once
// The WHATWG URL Standard's percent-encode sets and percent-decoding. Each
// component of a URL escapes a different set of bytes; getting a set wrong
// makes two parsers disagree on where a component ends.

#include <string>
#include <string_view>

namespace zv::url {

enum class EncodeSet {
  C0Control,       // opaque paths and opaque hosts
  Fragment,
  Query,
  SpecialQuery,    // query of a special URL: also '
  Path,
  Userinfo,
  Component,
  FormUrlencoded,  // application/x-www-form-urlencoded
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends the bytes of valid UTF-8 text, escaping those in the set. Bytes of
// multi-byte sequences are always escaped, which is the standard's
// "UTF-8 percent-encode" applied code point by code point.
void percent_encode_into(std::string& out, std::string_view utf8, EncodeSet set);
std::string percent_encode(std::string_view utf8, EncodeSet set);

// "%XY" with two hex digits becomes the byte; anything else stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace zv::url
