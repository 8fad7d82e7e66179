#pragma once
// Opening a file in a folder that others may reach, without following a
// link planted in its place: a file read is a plain file of its own, and a
// file made is made new, never through something already there.

#include <filesystem>
#include <optional>
#include <string>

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

namespace zv::platform {

// Why another account could change what a folder holds or where its path
// leads, or nothing when only this user and the system control it: the
// folder (real: its path with links resolved) is this user's and no other
// account can write in it, every folder on the way lies where no other
// account can change it (the system's or this user's; a shared folder's
// sticky bit keeps others from renaming what is in it), and so does every
// link on the way as given.
std::optional<std::string> others_control_folder(const std::filesystem::path& as_given,
                                                 const std::filesystem::path& real);

}  // namespace zv::platform
