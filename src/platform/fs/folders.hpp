#pragma once
// The folders the operating system names for this program and this user,
// resolved in this one place, and private folders for the user alone.

#include <filesystem>
#include <optional>

#include "common/result.hpp"

namespace zv::platform {

// The folder of the running executable, or nothing when it cannot be found.
std::optional<std::filesystem::path> executable_dir();

// The user's home folder.
Result<std::filesystem::path> home_dir();

// The user's roaming application-data folder (without the program's own
// sub-folder), or the platform's text for why it cannot be named.
Result<std::filesystem::path> roaming_data_dir();
// The user's folder for caches, which may be deleted at any time.
Result<std::filesystem::path> user_cache_dir();
// The user's folder for configuration.
Result<std::filesystem::path> user_config_dir();
// The user's folder for sockets and other run-time files of the login
// session, when the session has one.
std::optional<std::filesystem::path> user_runtime_dir();

// The system's temporary folder.
std::filesystem::path temp_dir();

// From now on every file and folder this process and its children create is
// the user's alone (whatever mode the creator asks for, others get nothing).
void keep_new_files_private();

}  // namespace zv::platform

namespace zv::platform {
// What program file names end with on this platform (".exe" on Windows).
extern const char* const executable_suffix;
}  // namespace zv::platform
