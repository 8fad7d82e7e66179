/*
 * Converts between raw bytes and Base64 text by passing 24 bits at a time through an integer:
 * three bytes on one side, four sextets on the other. Both directions draw on one alphabet, since
 * the decoder's table is computed from it at compile time. Encoding accepts any bytes; decoding
 * stops at the first violation and returns a failure in place of the bytes decoded so far.
 */
#include "common/base64.hpp"

#include <array>
#include <cstdint>

namespace zv {

namespace {
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> decoding_table() {
  std::array<std::int8_t, 256> table{};
  // -1 marks bytes outside the alphabet, "=" included, so padding anywhere but at the end is
  // refused as an unexpected character.
  table.fill(-1);
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto sextets = decoding_table();
}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = (std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16) |
                          (std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                          std::uint32_t(static_cast<unsigned char>(bytes[i + 2]));
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[(group >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Absent bytes count as zero bits: "M" (0x4D) becomes 0x4D0000, sextets 19 and 16, so "TQ==".
    std::uint32_t group = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) group |= std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out.push_back(alphabet[(group >> 18) & 63]);
    out.push_back(alphabet[(group >> 12) & 63]);
    out.push_back(rest == 2 ? alphabet[(group >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("invalid Base64 text: its length is not a multiple of 4");
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // Padding shifts in zeros so the group stays 24 bits wide. "TQ==" gives 0x4D0000 and one
      // byte; "TR==" gives 0x4D1000, whose low 16 bits are not zero, and is refused below.
      if (last && j >= 4 - padding) {
        group <<= 6;
        continue;
      }
      const auto value = sextets[static_cast<unsigned char>(c)];
      if (value < 0) return fail("invalid Base64 text: unexpected character at " + std::to_string(i + j));
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    const std::size_t produced = last ? 3 - padding : 3;
    // Canonical text only: the bits the padding covers must be zero.
    if (last && padding > 0 && (group & (padding == 1 ? 0xFFu : 0xFFFFu)) != 0)
      return fail("invalid Base64 text: non-zero bits in the padding");
    out.push_back(static_cast<char>((group >> 16) & 0xFF));
    if (produced > 1) out.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (produced > 2) out.push_back(static_cast<char>(group & 0xFF));
  }
  return out;
}

}  // namespace zv
