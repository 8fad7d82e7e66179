#pragma once
// Opening a file in a folder that others may reach, without following a
// link planted in its place: a file read is a plain file of its own, and a
// file made is made new, never through something already there.

#include <filesystem>

#include "common/result.hpp"
#include "platform/fs/unique_fd.hpp"

namespace zv::platform {

// Opens an existing plain file for reading; a link, a folder, a device or a
// pipe in its place is refused.
Result<UniqueFd> open_plain_file(const std::filesystem::path& path);

// Makes a new file for writing, readable by this user alone when mode says
// so; refused when anything (a file, a link) has that name already.
Result<UniqueFd> create_new_file(const std::filesystem::path& path, unsigned mode = 0600);

}  // namespace zv::platform
