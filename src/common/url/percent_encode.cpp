/*
 * Escapes bytes as "%XY" according to the set chosen for a URL component, and turns such escapes
 * back into bytes. One membership test decides for both encoding functions. Only the Component and
 * FormUrlencoded sets escape '%' itself, so with the other sets existing escapes pass through
 * unchanged and decoding need not give back the original text.
 */
#include "common/url/percent_encode.hpp"

namespace zv::url {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool in_encode_set(unsigned char c, EncodeSet set) {
  // Each set is the previous one plus a few characters, as the standard
  // builds them; the switch falls through on purpose.
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::SpecialQuery:
      if (c == '\'') return true;
      [[fallthrough]];
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::FormUrlencoded:
      // The range covers the apostrophe and both parentheses. Together with the cases below, this
      // leaves only letters, digits, '*', '-', '.' and '_' unescaped.
      if (c == '!' || (c >= '\'' && c <= ')') || c == '~') return true;
      [[fallthrough]];
    case EncodeSet::Component:
      if ((c >= '$' && c <= '&') || c == '+' || c == ',') return true;
      [[fallthrough]];
    case EncodeSet::Userinfo:
      if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
          (c >= '[' && c <= '^') || c == '|')
        return true;
      [[fallthrough]];
    case EncodeSet::Path:
      if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}') return true;
      // Query stands above this case, out of reach of the fallthrough, so its characters are added
      // by a call that goes one level deep.
      return in_encode_set(c, EncodeSet::Query);
  }
  return true;
}

void percent_encode_into(std::string& out, std::string_view utf8, EncodeSet set) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (unsigned char c : utf8) {
    if (in_encode_set(c, set)) {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 0x0F]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

std::string percent_encode(std::string_view utf8, EncodeSet set) {
  std::string out;
  out.reserve(utf8.size());
  percent_encode_into(out, utf8, set);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it is copied, as in "%4" or "%zz". Decoded bytes are not
    // scanned again, so "%2541" gives "%41". The result may be ill-formed UTF-8.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace zv::url
