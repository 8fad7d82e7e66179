/*
 * Converts between code points and Punycode, without the "xn--" prefix, which callers add or
 * strip. ASCII characters are copied in front of a '-'; the others follow as variable-length
 * numbers, each telling how far to advance a counter that combines code point and insert position.
 * Both directions must reach the same bias after each number, so they share the adaptation and
 * threshold functions.
 */
#include "common/url/punycode.hpp"

#include <cstdint>
#include <limits>

namespace zv::url {

namespace {

constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint32_t kInitialBias = 72, kInitialN = 128;
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// Derives the next bias from the size of the last delta: the larger the delta, the larger the
// bias, which keeps thresholds low for more digits. points is the length including the new
// character, so it is never zero.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

char encode_digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); }

int decode_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0' + 26;
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  return -1;
}

// The result stays within 1 to 26, so kBase - t is at least 10 and can be used as a divisor.
std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

}  // namespace

Result<std::string> punycode_encode(std::u32string_view input) {
  std::string out;
  for (char32_t c : input)
    if (c < 0x80) out.push_back(static_cast<char>(c));
  const auto basic = static_cast<std::uint32_t>(out.size());
  std::uint32_t handled = basic;
  if (basic > 0) out.push_back('-');
  std::uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
  while (handled < input.size()) {
    std::uint32_t m = kMax;
    for (char32_t c : input)
      if (c >= n && c < m) m = c;
    if ((m - n) > (kMax - delta) / (handled + 1)) return fail("Punycode overflow");
    // Skips whole rounds of insert positions up to code point m. For "bücher", m is 252 and
    // handled is 5, so delta is (252 - 128) * 6 = 744; passing the 'b' makes it 745, written as
    // "kva".
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : input) {
      // Each smaller character is a position the decoder steps over. Reaching 0 after the
      // increment means delta has wrapped.
      if (c < n && ++delta == 0) return fail("Punycode overflow");
      if (c != n) continue;
      std::uint32_t q = delta;
      for (std::uint32_t k = kBase;; k += kBase) {
        std::uint32_t t = threshold(k, bias);
        if (q < t) break;
        out.push_back(encode_digit(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      out.push_back(encode_digit(q));
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

Result<std::u32string> punycode_decode(std::string_view input) {
  std::u32string out;
  // The last '-' is the delimiter, since the ASCII part may hold hyphens of its own.
  std::size_t basic_end = input.rfind('-');
  std::size_t p = 0;
  if (basic_end != std::string_view::npos) {
    for (std::size_t i = 0; i < basic_end; ++i) {
      auto c = static_cast<unsigned char>(input[i]);
      if (c >= 0x80) return fail("Punycode with a non-ASCII character");
      out.push_back(c);
    }
    p = basic_end + 1;
  }
  std::uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  while (p < input.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (p >= input.size()) return fail("Punycode ends inside a number");
      int digit = decode_digit(input[p++]);
      if (digit < 0) return fail("Punycode with an invalid character");
      const auto d = static_cast<std::uint32_t>(digit);
      if (d > (kMax - i) / w) return fail("Punycode overflow");
      i += d * w;
      std::uint32_t t = threshold(k, bias);
      if (d < t) break;
      if (w > kMax / (kBase - t)) return fail("Punycode overflow");
      w *= kBase - t;
    }
    const auto length = static_cast<std::uint32_t>(out.size() + 1);
    // After an insertion i is at least 1, so old_i is 0 only for the first number, matching the
    // encoder's handled == basic.
    bias = adapt(i - old_i, length, old_i == 0);
    if (i / length > kMax - n) return fail("Punycode overflow");
    // The quotient advances the code point and the remainder is the position: 745 with length 6
    // gives 128 + 124 = 252, inserted at index 1.
    n += i / length;
    i %= length;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return fail("Punycode yields an invalid code point");
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

}  // namespace zv::url
