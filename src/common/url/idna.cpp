#include "common/url/idna.hpp"

#include <idn2.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "common/url/idna_letters.hpp"
#include "common/url/idna_symbols.hpp"
#include "common/url/punycode.hpp"
#include "common/utf8.hpp"

namespace zv::url {

namespace {

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') &&
         (label[1] == 'n' || label[1] == 'N') && label[2] == '-' && label[3] == '-';
}

// libidn2 2.3.3 carries a UTS #46 table older than 15.1, which browsers now
// follow. 15.1 maps U+1E9E to U+00DF instead of "ss", ignores these default-
// ignorable format characters instead of refusing them, and maps by
// NFKC_Casefold the few characters that older tables kept disallowed for
// IDNA2003's sake. We apply those rows before libidn2 sees the label.
char32_t newer_table_mapping(char32_t c) {
  if (c >= U'\u10A0' && c <= U'\u10C5') return c - U'\u10A0' + U'\u2D00';  // Georgian capitals
  switch (c) {
    case U'\u1E9E': return U'\u00DF';
    case U'\u04C0': return U'\u04CF';
    case U'\u10C7': return U'\u2D27';
    case U'\u10CD': return U'\u2D2D';
    case U'\u2132': return U'\u214E';
    case U'\u2183': return U'\u2184';
    case U'\U0002F868': return U'\u36FC';
    case U'\U0002F874': return U'\u5F53';
    case U'\U0002F91F': return U'\U000243AB';
    case U'\U0002F95F': return U'\u7AEE';
    case U'\U0002F9BF': return U'\u45D7';
    default: return c;
  }
}

void apply_newer_table_rows(std::u32string& label) {
  std::u32string out;
  out.reserve(label.size());
  for (char32_t c : label) {
    if (c == U'\u180E' || c == U'\u180F' || (c >= U'\u206A' && c <= U'\u206F')) continue;
    out.push_back(newer_table_mapping(c));
  }
  label = std::move(out);
}

struct Idn2Free {
  void operator()(char* p) const { idn2_free(p); }
};

// libidn2 adds two IDNA2008 checks that the URL Standard's UTS #46 settings
// leave out: the hyphen rules ("ab--c", "-x", "x-", turned off by
// CheckHyphens=false) and IDNA2008's DISALLOWED property for symbols such as
// '♥' and '†' (UTS #46 keeps these valid). We hand libidn2 the label with
// stand-ins it accepts, and swap the originals back inside its result:
// '+' for '-' (the same bidi class, and both plain valid characters without
// STD3 rules), and for symbols letters of the same bidi direction from
// scripts no other character maps to (Yi, Samaritan, Thaana).
struct StandIn {
  char32_t stand_in;
  char32_t original;
};
using StandIns = std::vector<StandIn>;

bool is_stand_in_candidate(char32_t c) {
  return (c >= U'\uA000' && c <= U'\uA48C') || (c >= U'\u0800' && c <= U'\u0815') ||
         (c >= U'\u0780' && c <= U'\u07A5');
}

// `taken` holds the candidates the label already uses, and grows.
char32_t next_stand_in(std::vector<char32_t>& taken, SymbolBidi bidi) {
  char32_t first = U'\uA000', last = U'\uA48C';  // Yi syllables, left to right
  if (bidi == SymbolBidi::kRight) first = U'\u0800', last = U'\u0815';   // Samaritan
  if (bidi == SymbolBidi::kArabic) first = U'\u0780', last = U'\u07A5';  // Thaana
  for (char32_t c = first; c <= last; ++c) {
    if (std::find(taken.begin(), taken.end(), c) != taken.end()) continue;
    taken.push_back(c);
    return c;
  }
  return 0;
}

bool is_combining_for_symbols(char32_t c) {
  return (c >= U'\u0300' && c <= U'\u036F') || (c >= U'\u20D0' && c <= U'\u20FF');
}

// Each distinct symbol costs at least one character of the A-label, which
// libidn2 caps at 63, so more than this can only fail: stopping early keeps
// the work small whatever the label's length.
constexpr std::size_t kMaxStandIns = 64;

// Replaces symbols UTS #46 keeps valid; false when there were none to replace
// or too many. A symbol followed by a combining mark stays, since
// normalisation may join the two into another character.
bool hide_symbols(std::u32string& label, StandIns& stand_ins) {
  std::vector<char32_t> taken;
  for (char32_t c : label)
    if (is_stand_in_candidate(c) && std::find(taken.begin(), taken.end(), c) == taken.end())
      taken.push_back(c);
  if (taken.size() > kMaxStandIns) return false;
  bool replaced = false;
  for (std::size_t i = 0; i < label.size(); ++i) {
    auto bidi = uts46_valid_symbol(label[i]);
    if (!bidi || (i + 1 < label.size() && is_combining_for_symbols(label[i + 1]))) continue;
    char32_t stand_in = 0;
    for (const auto& s : stand_ins)
      if (s.original == label[i]) stand_in = s.stand_in;
    if (!stand_in) {
      if (stand_ins.size() >= kMaxStandIns) return false;
      stand_in = next_stand_in(taken, *bidi);
      if (!stand_in) return false;
      stand_ins.push_back({stand_in, label[i]});
    }
    label[i] = stand_in;
    replaced = true;
  }
  return replaced;
}

Result<std::string> restore_label(std::string_view label, const StandIns& stand_ins) {
  if (!starts_with_xn(label)) {
    std::string out(label);
    for (char& c : out)
      for (const auto& s : stand_ins)
        if (static_cast<char32_t>(c) == s.stand_in) c = static_cast<char>(s.original);
    return out;
  }
  auto decoded = punycode_decode(label.substr(4));
  if (!decoded) return fail(decoded.error());
  for (char32_t& c : *decoded)
    for (const auto& s : stand_ins)
      if (c == s.stand_in) c = s.original;
  // UTS #46 refuses a label that still starts with "xn--" once decoded.
  if (decoded->size() >= 4 && decoded->compare(0, 4, U"xn--") == 0)
    return fail("domain to ASCII: label decodes to an xn-- label");
  auto encoded = punycode_encode(*decoded);
  if (!encoded) return fail(encoded.error());
  return "xn--" + *encoded;
}

// The label already carries its stand-ins.
Result<std::string> idn2_label_to_ascii(const std::u32string& label, const StandIns& stand_ins) {
  // libidn2's round trip re-checks its own output under IDNA2008 rules that
  // refuse '+', our hyphen stand-in; the label was checked on the way in.
  char* raw = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(encode_utf8(label).c_str()),
                                reinterpret_cast<uint8_t**>(&raw),
                                IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
  std::unique_ptr<char, Idn2Free> owned(raw);
  if (rc != IDN2_OK) return fail(std::string("domain to ASCII: ") + idn2_strerror(rc));
  std::string_view converted(raw);
  if (stand_ins.empty()) return std::string(converted);
  // Mapping may have produced dots (U+2488 becomes "1."), so restore each part.
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = converted.find('.', start);
    auto part = converted.substr(start, dot == std::string_view::npos ? dot : dot - start);
    auto restored = restore_label(part, stand_ins);
    if (!restored) return fail(restored.error());
    out += *restored;
    if (dot == std::string_view::npos) return out;
    out.push_back('.');
    start = dot + 1;
  }
}

Result<std::string> unicode_label_to_ascii(const std::u32string& label) {
  StandIns stand_ins;
  std::u32string prepared = label;
  if (label.find(U'-') != std::u32string::npos && label.find(U'+') == std::u32string::npos) {
    stand_ins.push_back({U'+', U'-'});
    for (char32_t& c : prepared)
      if (c == U'-') c = U'+';
  }
  auto converted = idn2_label_to_ascii(prepared, stand_ins);
  if (converted || !hide_symbols(prepared, stand_ins)) return converted;
  // The second try is the more lenient one, so its error is the real cause.
  return idn2_label_to_ascii(prepared, stand_ins);
}

// An ASCII "xn--" label inside a domain that also has Unicode labels: UTS #46
// decodes it and requires the decoded label to be valid, which for an
// already-mapped label means converting it again gives the same text.
Result<std::string> check_ascii_xn_label(const std::string& label) {
  // libidn2 refuses A-labels over 63 bytes, so a longer one cannot round-trip;
  // saying so first spares decoding a huge label.
  if (label.size() > IDN2_LABEL_MAX_LENGTH) return fail("domain to ASCII: label too long");
  auto decoded = punycode_decode(std::string_view(label).substr(4));
  if (!decoded) return fail("domain to ASCII: invalid Punycode in " + label);
  if (decoded->empty() || is_ascii(encode_utf8(*decoded)))
    return fail("domain to ASCII: Punycode label with only ASCII: " + label);
  auto again = unicode_label_to_ascii(*decoded);
  if (!again || *again != label) return fail("domain to ASCII: invalid label " + label);
  return label;
}

// One label of a domain that is not all ASCII, the long way: the newer
// mapping rows, then libidn2 (or, for an ASCII label, the "xn--" check).
Result<std::string> label_to_ascii(std::string_view label_utf8) {
  std::u32string code_points = decode_utf8(label_utf8);
  apply_newer_table_rows(code_points);
  // Mapping may leave a label that is ASCII after all.
  bool ascii = true;
  for (char32_t c : code_points)
    if (c >= 0x80) ascii = false;
  if (ascii) {
    std::string lower = ascii_lowercase(encode_utf8(code_points));
    if (starts_with_xn(lower)) {
      auto checked = check_ascii_xn_label(lower);
      if (!checked) return fail(checked.error());
    }
    return lower;
  }
  return unicode_label_to_ascii(code_points);
}

// The length of the full stop at the start of `rest` (UTS #46 maps all four
// to '.'), or 0.
std::size_t separator_length(std::string_view rest) {
  if (rest[0] == '.') return 1;
  if (rest.size() < 3) return 0;
  const auto b0 = static_cast<unsigned char>(rest[0]), b1 = static_cast<unsigned char>(rest[1]),
             b2 = static_cast<unsigned char>(rest[2]);
  if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x82) return 3;                   // U+3002
  if (b0 == 0xEF && b1 == 0xBC && b2 == 0x8E) return 3;                   // U+FF0E
  if (b0 == 0xEF && b1 == 0xBD && b2 == 0xA1) return 3;                   // U+FF61
  return 0;
}

// The common label, in one pass: ASCII letters, digits and hyphens and the
// code points of simple_mapping. Appends its ASCII form to `out` and returns
// true; returns false, having appended nothing, for a label that needs the
// long way (anything else, an "xn--" label, one that maps to nothing, or
// one too long for libidn2, whose refusal the long way gives).
// `code_points` is scratch.
bool append_simple_label(std::string_view label, std::string& out, std::u32string& code_points) {
  code_points.clear();
  bool ascii = true;
  for (std::size_t i = 0; i < label.size();) {
    const auto lead = static_cast<unsigned char>(label[i]);
    if (lead < 0x80) {
      char32_t c = lead;
      if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
      else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
      code_points.push_back(c);
      ++i;
      continue;
    }
    // The domain is valid UTF-8: the lead byte gives the length.
    const std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (label[i + k] & 0x3F);
    i += length;
    const char32_t mapped = simple_mapping(c);
    if (mapped == kUnlisted) return false;
    if (mapped == kIgnored) continue;
    code_points.push_back(mapped);
    if (mapped >= 0x80) ascii = false;
  }
  if (ascii) {
    // A label written in ASCII (lowercased here) or mapped onto it; an
    // "xn--" label is decoded and checked the long way.
    if (code_points.empty() && !label.empty()) return false;
    const std::size_t start = out.size();
    for (char32_t c : code_points) out.push_back(static_cast<char>(c));
    if (!starts_with_xn(std::string_view(out).substr(start))) return true;
    out.resize(start);
    return false;
  }
  if (code_points.size() >= 4 && code_points.compare(0, 4, U"xn--") == 0) return false;
  auto encoded = punycode_encode(code_points);
  if (!encoded || encoded->size() + 4 > IDN2_LABEL_MAX_LENGTH) return false;
  out += "xn--";
  out += *encoded;
  return true;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  // Hosts that are already ASCII are only lowercased, as browsers do: their
  // "xn--" labels are taken as written.
  if (is_ascii(domain)) return ascii_lowercase(domain);

  // Label by label: the mapping rows and libidn2 see one label at a time,
  // so a label that needs them does not slow the others down.
  std::string out;
  out.reserve(domain.size() + 16);
  std::u32string scratch;
  std::size_t start = 0;
  for (std::size_t i = 0;; ) {
    const std::size_t separator = i < domain.size() ? separator_length(domain.substr(i)) : 0;
    if (i < domain.size() && separator == 0) {
      ++i;
      continue;
    }
    const auto label = domain.substr(start, i - start);
    if (!append_simple_label(label, out, scratch)) {
      auto converted = label_to_ascii(label);
      if (!converted) return fail(converted.error());
      out += *converted;
    }
    if (i >= domain.size()) return out;
    out.push_back('.');
    i += separator;
    start = i;
  }
}

}  // namespace zv::url
