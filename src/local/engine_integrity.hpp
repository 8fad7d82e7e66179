#pragma once
// The engine executable must be byte for byte the one built with this shell
// before the shell runs it, as the engine or as the Tally connector.

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace zv::local {

// Hashes the whole file with SHA-256 through one 1 MiB buffer and compares
// the lowercase hexadecimal digest with the expected one. The message is
// shown to the user unchanged.
Status verify_engine_file(const std::filesystem::path& path, std::string_view expected_digest);

// The same against the digest of the engine that ships with this build.
Status verify_engine_file(const std::filesystem::path& path);

}  // namespace zv::local
