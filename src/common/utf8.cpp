/*
 * Converts between UTF-8 and code points and checks bytes for validity. decode_utf8 does not
 * reject ill-formed input but puts U+FFFD in its place, while is_valid_utf8 refuses the whole text
 * at the first bad sequence. utf8_lossy joins the two: text that passes the check is copied, other
 * text is decoded and encoded again. Both functions hold the same limits on lead and second bytes,
 * so a change to one must be made in the other.
 */
#include "common/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace zv {

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  char32_t code_point = 0;
  int needed = 0;
  int seen = 0;
  // The range allowed for the next continuation byte. Some lead bytes narrow it for the second
  // byte only, so it is widened again after each byte taken.
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      ++i;
      if (byte <= 0x7F) {
        out.push_back(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        // A smaller second byte would be an overlong form of a value below U+0800.
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;  // no surrogates
        needed = 2;
        code_point = byte & 0x0F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
        needed = 3;
        code_point = byte & 0x07;
      } else {
        out.push_back(U'\uFFFD');
      }
      continue;
    }
    // i has not moved yet, so the byte is not lost: E2 82 41 gives U+FFFD and then "A".
    if (byte < lower || byte > upper) {
      // The sequence ends early: replace what we have and look at this byte
      // again as the start of a new one.
      needed = seen = 0;
      code_point = 0;
      lower = 0x80;
      upper = 0xBF;
      out.push_back(U'\uFFFD');
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    if (++seen == needed) {
      out.push_back(code_point);
      needed = seen = 0;
      code_point = 0;
    }
  }
  // Input that stops inside a sequence gives one U+FFFD for the part that was there.
  if (needed != 0) out.push_back(U'\uFFFD');
  return out;
}

// Takes a Unicode scalar value, as decode_utf8 yields; its size alone picks the length. U+20AC
// gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t cp : code_points) append_utf8(out, cp);
  return out;
}

bool is_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  // Valid text, the usual case, is copied as it is.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return encode_utf8(decode_utf8(bytes));
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    // Runs of ASCII (most of a page's text) eight bytes at a time: a large
    // argument is checked at the speed of reading it.
    while (n - i >= 8) {
      std::uint64_t word;
      // memcpy reads the word at any alignment. The mask tests the top bit of all eight bytes, so
      // byte order does not matter.
      std::memcpy(&word, bytes.data() + i, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned min_second = 0x80, max_second = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) length = 2;
    else if (b == 0xE0) length = 3, min_second = 0xA0;
    else if (b == 0xED) length = 3, max_second = 0x9F;  // no surrogates
    else if (b >= 0xE1 && b <= 0xEF) length = 3;
    else if (b == 0xF0) length = 4, min_second = 0x90;
    else if (b == 0xF4) length = 4, max_second = 0x8F;  // nothing above U+10FFFF
    else if (b >= 0xF1 && b <= 0xF3) length = 4;
    else return false;
    // Must precede the reads below, which would otherwise pass the end on a cut-off sequence.
    if (n - i < length) return false;
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    if (second < min_second || second > max_second) return false;
    // Only the second byte has limits that depend on the lead byte; the others take the full
    // range.
    for (std::size_t k = 2; k < length; ++k) {
      const auto c = static_cast<unsigned char>(bytes[i + k]);
      if (c < 0x80 || c > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace zv
