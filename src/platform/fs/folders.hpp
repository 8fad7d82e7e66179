#pragma once
// The folders the operating system names for this program and this user.

#include <filesystem>
#include <optional>

#include "common/result.hpp"

namespace zv::platform {

// The folder of the running executable, or nothing when it cannot be found.
std::optional<std::filesystem::path> executable_dir();

// The user's roaming application-data folder (without the program's own
// sub-folder), or the platform's text for why it cannot be named.
Result<std::filesystem::path> roaming_data_dir();

// The system's temporary folder.
std::filesystem::path temp_dir();

}  // namespace zv::platform

namespace zv::platform {
// What program file names end with on this platform (".exe" on Windows).
extern const char* const executable_suffix;
}  // namespace zv::platform
