#pragma once
// secrets.env in the local-data folder: five random secrets made on the
// first local-mode start and read back, unchanged, on every later one.

#include <filesystem>

#include "common/result.hpp"
#include "local/secrets_file.hpp"

namespace zv::local {

// Creates the file when it does not exist (readable by the user only, each
// value protected for the current user), then reads it back. The message is
// the one the start fails with.
Result<SecretPairs> load_or_create_secrets(const std::filesystem::path& local_data);

}  // namespace zv::local
