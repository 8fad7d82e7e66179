#pragma once
// secrets.env in the local-data folder: five random secrets made on the
// first local-mode start and read back, unchanged, on every later one.

#include <filesystem>

#include "common/result.hpp"
#include "local/secrets_file.hpp"

namespace zv::local {

// Reads the file back; every one of the five values must be there and not
// empty. The file is made (readable by the user only, each value protected
// for the current user, written atomically) when it is missing, empty,
// partial or damaged, but only while no database exists: secrets are never
// made for a database that exists, and the start then stops with a message
// that names the file. Every message is the one the start fails with.
Result<SecretPairs> load_or_create_secrets(const std::filesystem::path& local_data);

}  // namespace zv::local
