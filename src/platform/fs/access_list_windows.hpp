#pragma once
// Whether a folder is the current user's alone by its access list, for the
// Windows folder functions that make folders private.

#include <filesystem>

#include "common/result.hpp"

namespace zv::platform {

// The user owns the folder and its list lets no one else in (the local
// system and the administrators aside: they reach every file anyway).
Result<bool> folder_is_users_alone(const std::filesystem::path& folder);

}  // namespace zv::platform
