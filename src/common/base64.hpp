#pragma once
// Base64 with the standard alphabet and padding (RFC 4648, section 4).

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace zv {

std::string base64_encode(std::string_view bytes);

// Strict: the length is a multiple of four, "=" only as one or two final
// padding characters, no white space, and unused trailing bits are zero.
Result<std::string> base64_decode(std::string_view text);

}  // namespace zv
