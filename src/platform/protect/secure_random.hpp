#pragma once
// Bytes from the operating system's cryptographically secure random source,
// for secrets the shell generates.

#include <cstddef>
#include <string>

#include "common/result.hpp"

namespace zv::platform {

// Exactly count random bytes, or the system's error text when the source
// cannot supply them.
Result<std::string> secure_random_bytes(std::size_t count);

}  // namespace zv::platform
