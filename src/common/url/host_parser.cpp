// The WHATWG URL Standard's host parser. Every decision about where an
// address points rests on this: it must reach the same host that the web
// view reaches, or an allow-list can be walked around.

#include <string>

#include "common/url/idna.hpp"
#include "common/url/ip_address.hpp"
#include "common/url/percent_encode.hpp"
#include "common/url/url.hpp"
#include "common/utf8.hpp"

namespace zv::url {

namespace {

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Hosts of non-special URLs are kept as written, only escaped.
Result<std::string> parse_opaque_host(std::string_view input) {
  for (unsigned char c : input)
    if (is_forbidden_host_code_point(c)) return fail("forbidden code point in host");
  return percent_encode(input, EncodeSet::C0Control);
}

}  // namespace

Result<std::string> parse_host(std::string_view raw_input, bool is_opaque) {
  // Valid text, the usual case, is read where it is.
  std::string repaired;
  std::string_view input = raw_input;
  if (!is_valid_utf8(raw_input)) input = repaired = utf8_lossy(raw_input);
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail("unclosed IPv6 address");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fail(address.error());
    return "[" + serialize_ipv6(*address) + "]";
  }
  if (is_opaque) return parse_opaque_host(input);
  if (input.empty()) return fail("empty host");

  // Percent-decoding may produce ill-formed UTF-8; it is read with replacement,
  // and U+FFFD is then refused by domain to ASCII.
  const bool escaped = input.find('%') != std::string_view::npos;
  const std::string domain = escaped ? utf8_lossy(percent_decode(input)) : std::string();
  auto ascii = domain_to_ascii(escaped ? std::string_view(domain) : input);
  if (!ascii) return fail(ascii.error());
  if (ascii->empty()) return fail("domain to ASCII gives an empty host");
  for (unsigned char c : *ascii)
    if (is_forbidden_domain_code_point(c)) return fail("forbidden code point in domain");
  if (ends_in_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return fail(address.error());
    return serialize_ipv4(*address);
  }
  return std::move(*ascii);
}

}  // namespace zv::url
