#pragma once
// IPv4 and IPv6 host forms. Browsers accept the old numeric spellings
// (http://0x7f.1/, http://2130706433/) and all mean 127.0.0.1: an allow-list
// that compares host text without this step can be walked around.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace zv::url {

using Ipv6Address = std::array<std::uint16_t, 8>;

// True when the last label (ignoring one trailing dot) is a number, which
// makes the whole host an IPv4 address or a failure.
bool ends_in_number(std::string_view domain);

Result<std::uint32_t> parse_ipv4(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);

// The text between the brackets.
Result<Ipv6Address> parse_ipv6(std::string_view input);
// Without brackets; the longest run of two or more zero pieces is "::".
std::string serialize_ipv6(const Ipv6Address& address);

}  // namespace zv::url
