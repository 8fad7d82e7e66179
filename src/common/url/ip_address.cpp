/*
 * Turns IPv4 and IPv6 text into numbers and writes numbers back in one fixed spelling, so that
 * different spellings of an address end up as the same text. For IPv4, the host parser first asks
 * whether the last label is numeric and only then parses; both steps split on dots and read
 * numbers with the same helpers. IPv6 text is read left to right into eight 16-bit pieces, and the
 * gap left by "::" is opened up at the end.
 */
#include "common/url/ip_address.hpp"

#include <optional>
#include <vector>

namespace zv::url {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Values past 2^32 all fail the same way, so we stop counting there and the
// arithmetic cannot overflow however long the part is.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;

// Decimal, octal with a leading 0, or hexadecimal with 0x; "0x" alone is 0.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    // "010" is 8, while "08" fails because its digit is not below the radix. A lone "0" is too
    // short for this branch and is read as decimal.
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = radix == 16 ? hex_value(c) : (is_digit(c) ? c - '0' : -1);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // With value held at 2^40 or less, the next multiply and add stays below 2^45. The clamped
    // value is still above each limit that parse_ipv4 tests.
    if (value > kSaturated) value = kSaturated;
  }
  return value;
}

// Returns at least one part, even for empty text, so callers may use back() unchecked. The parts
// are views into text and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

}  // namespace

bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    // Empty text has a single empty part; popping it would leave nothing for back() below.
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_digit(c);
    if (all_digits) return true;
  }
  // After the digit test, only hexadecimal labels such as "0x7f" can still succeed.
  return parse_ipv4_number(last).has_value();
}

Result<std::uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  // One trailing dot is allowed. The size test keeps at least one part, so empty input fails below
  // as "not a number" and numbers.back() is valid.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("IPv4 address with more than four parts");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return fail("IPv4 address with a part that is not a number");
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail("IPv4 address part out of range");
  const std::uint64_t last = numbers.back();
  // The last part fills all the bytes that the earlier parts leave over. With two parts its limit
  // is 2^24, so "127.1" becomes 1 + (127 << 24), which is 127.0.0.1.
  if (last >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
    return fail("IPv4 address out of range");
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out.push_back('.');
  }
  return out;
}

Result<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reading past the end gives -1, so the lookahead below needs no bounds checks of its own.
  auto at = [&](std::size_t i) -> int { return i < input.size() ? input[i] : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail("IPv6 address starts with a single colon");
    p += 2;
    // "::" stands for at least one zero piece, so piece moves on by one. compress keeps the index
    // just after that piece, where the pieces to be shifted later begin.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return fail("IPv6 address with too many pieces");
    if (at(p) == ':') {
      if (compress) return fail("IPv6 address with two '::'");
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return fail("IPv6 address with an empty IPv4 part");
      // The digits before the dot were read as hexadecimal, so go back and read them again as
      // decimal.
      p -= static_cast<std::size_t>(length);
      // The four numbers fill two pieces, so the index must be 6 at the latest.
      if (piece > 6) return fail("IPv6 address with an IPv4 part too late");
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return fail("IPv6 address with a malformed IPv4 part");
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p))))
          return fail("IPv6 address with a malformed IPv4 part");
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece)
            ipv4_piece = number;
          else if (*ipv4_piece == 0)
            return fail("IPv6 address with a leading zero in its IPv4 part");
          else
            ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return fail("IPv6 address with an IPv4 part out of range");
          ++p;
        }
        // Two numbers share a piece: "127.0" gives 127 * 0x100 + 0 = 0x7F00, and the index moves
        // on after the second and fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail("IPv6 address with a short IPv4 part");
      break;
    }
    if (at(p) == ':') {
      ++p;
      // Only a single trailing colon ends up here. In "1::" another colon is left, which the next
      // round takes as the compression.
      if (at(p) == -1) return fail("IPv6 address ends with a colon");
    } else if (at(p) != -1) {
      return fail("IPv6 address with an invalid character");
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, last one first, leaving zeros between. For
    // "1::2", compress is 2 and piece is 3, so one swap exchanges address[2] and address[7].
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail("IPv6 address with too few pieces");
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // Find the first longest run of zero pieces of length two or more.
  int best_start = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    // The strict comparison keeps the earlier of two equally long runs.
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // Past index 0 the previous piece has already written one colon, so a single one completes
      // the "::".
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    unsigned v = address[static_cast<std::size_t>(i)];
    char buf[4];
    int n = 0;
    do {
      // Digits come out lowest first and are pushed in reverse, which drops leading zeros; the do
      // loop still gives "0" for a zero piece.
      buf[n++] = digits[v & 0xF];
      v >>= 4;
    } while (v);
    while (n) out.push_back(buf[--n]);
    if (i != 7) out.push_back(':');
  }
  return out;
}

}  // namespace zv::url
