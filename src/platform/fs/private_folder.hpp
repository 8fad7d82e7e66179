#pragma once
// Folders only the current user can reach, for files other users must neither
// read nor replace (drawn bills, downloaded PDFs).

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace zv::platform {

// What to do with an existing folder of ours that others can reach: in the
// user's own folders it is one an earlier version made (Tighten); in a shared
// place someone may have read it already (Refuse).
enum class OpenFolder { Tighten, Refuse };

// Makes sure the folder exists (its parents are created when missing) and is
// this user's alone: a new folder is created reachable by its owner only; an
// existing one is refused when it is a link, not a folder or another user's,
// and when others can reach it it is tightened or refused as asked. The
// refusal is one sentence naming the folder.
Status make_private_folder(const std::filesystem::path& folder,
                           OpenFolder open = OpenFolder::Refuse);

// The folder called name in the system's temporary folder, made private with
// make_private_folder. The temporary folder of this platform is shared by
// every user, so the name carries the user's number ("Zentavo-1000").
Result<std::filesystem::path> private_temp_folder(std::string_view name);

}  // namespace zv::platform
