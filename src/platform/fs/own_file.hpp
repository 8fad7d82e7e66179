#pragma once
// Reading a small file that only this account may have written: settings
// that steer what the program does at start-up, in a folder another account
// could have planted something in (a link, a FIFO, a huge file, a file of
// its own).

#include <cstddef>
#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace zv::platform {

// The whole file, when it is a regular file (not reached through a link),
// owned by this account, writable by nobody else and at most `limit` bytes.
// The open never blocks (a FIFO is refused, not waited on) and at most
// `limit` bytes are read. Failure: why the file was not read.
Result<std::string> read_own_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace zv::platform
