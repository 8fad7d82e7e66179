#pragma once
// The current user's protection key: 32 random bytes in a file that only
// this user can read.

#include <filesystem>

#include "common/result.hpp"
#include "platform/protect/secret_box.hpp"

namespace zv::platform {

// Where the key lives: the user's configuration folder ($XDG_CONFIG_HOME,
// else ~/.config) joined with the application identifier and "protection.key".
Result<std::filesystem::path> user_key_file();

// Reads the key; fails when the file is missing or is not a key.
Result<ProtectionKey> load_user_key(const std::filesystem::path& file);

// Reads the key, or makes a new random one when there is none yet. The file
// is created with mode 0600 inside a folder of mode 0700; two processes
// creating it at once end up with the same key.
Result<ProtectionKey> load_or_create_user_key(const std::filesystem::path& file);

}  // namespace zv::platform
