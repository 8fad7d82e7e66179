#pragma once
// Release versions: three dot-separated numbers, compared number by number,
// so 0.10.0 is newer than 0.9.9.

#include <compare>
#include <cstdint>
#include <string_view>

#include "common/result.hpp"

namespace zv::updates {

struct Version {
  std::uint32_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const Version&) const = default;
};

// Only digits and two dots; each number fits in 32 bits.
Result<Version> parse_version(std::string_view text);

}  // namespace zv::updates
