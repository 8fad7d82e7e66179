#pragma once
// Creating, renaming and removing files and folders: every change to the
// user's files goes through here, so each keeps the system's error code and
// the rules for new folders (this user's alone) hold everywhere.

#include <filesystem>

#include "common/result.hpp"

namespace zv::platform {

// Makes the folder and any missing parents, each reachable by this user
// alone; folders that exist already are left as they are. Fails when the
// name is taken by something that is not a folder.
Status create_folders(const std::filesystem::path& folder);

// Renames a file or folder; a file at the new name is replaced in one step
// (the rename reaches the disk on Windows; elsewhere flush the folder with
// sync_folder when it must).
Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file (or an empty folder). A name that is not there counts as
// removed.
Status remove_file(const std::filesystem::path& file);

// Removes a folder of the program's own making and everything in it; links
// inside are removed as links, never followed. A name that is not there
// counts as removed. Never for a folder that may hold the user's own files.
Status remove_tree(const std::filesystem::path& folder);

}  // namespace zv::platform
