#pragma once
// Per-user protection of secret bytes: what the shell stores on disk as a
// secret is readable again only by the same user on the same computer.
// Used for the values of secrets.env and the saved Tally sync settings.

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace zv::platform {

// The protected form of the bytes, under the current user's key (created on
// first use).
Result<std::string> protect_for_user(std::string_view plain);

// The bytes back from a blob made by protect_for_user. A blob made under
// another user's key (or on another computer) fails with a clear message.
Result<std::string> unprotect_for_user(std::string_view blob);

}  // namespace zv::platform
