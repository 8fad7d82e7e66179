#pragma once
// libsodium must be initialised once before use; every entry point of the
// protection layer calls this first.

#include "common/result.hpp"

namespace zv::platform {

Status ensure_sodium();

}  // namespace zv::platform
