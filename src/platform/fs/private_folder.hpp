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

// Claims a folder in a place others may reach: makes sure the folder exists
// (its parents are created when missing) and is this user's alone, never
// following a link (unlike create_private_folder_path, file.hpp, for folders
// the user placed on purpose): a new folder is created reachable by its owner only; an
// existing one is refused when it is a link, not a folder or another user's,
// and when others can reach it it is tightened or refused as asked. The
// refusal is one sentence naming the folder.
Status claim_private_folder(const std::filesystem::path& folder,
                            OpenFolder open = OpenFolder::Refuse);

// The user's own folder called name in the system's temporary folder, kept
// between runs and found again by its name, claimed with
// claim_private_folder. On Linux the temporary folder is shared by every
// user, so the name carries the user's number ("Zentavo-1000"); on Windows
// it is the user's own, and the name is used as it is ("Zentavo").
Result<std::filesystem::path> user_temp_folder(std::string_view name);

}  // namespace zv::platform
