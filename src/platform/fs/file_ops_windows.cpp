/*
 * Makes, renames and removes names through the Win32 calls, keeping the error code of the call
 * that failed. Removing a tree works depth first: each folder is emptied by recursion, and the
 * emptied folder, like a file or link, then goes through the single-name removal, which picks the
 * call that fits its kind.
 */
#include <windows.h>

#include "platform/fs/file_ops.hpp"
#include "platform/os_error_windows.hpp"

// New folders take their access from the folder they are made in: under the
// user's own folders that is the user alone (see private_folder_windows.cpp
// for folders in shared places).

namespace zv::platform {

Status create_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return fail("no folder named");
  if (CreateDirectoryW(folder.c_str(), nullptr)) return {};
  DWORD error = GetLastError();
  // ERROR_PATH_NOT_FOUND means a parent is missing, so the parents are made first and the folder
  // is tried once more. The second error replaces the first, because the check below must judge
  // the latest attempt.
  if (error == ERROR_PATH_NOT_FOUND && folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto parent = create_folders(folder.parent_path()); !parent) return parent;
    if (CreateDirectoryW(folder.c_str(), nullptr)) return {};
    error = GetLastError();
  }
  if (error != ERROR_ALREADY_EXISTS) return fail(windows_error(error, folder.string() + ": "));
  const DWORD kind = GetFileAttributesW(folder.c_str());
  if (kind == INVALID_FILE_ATTRIBUTES) return fail(last_windows_error(folder.string() + ": "));
  if (!(kind & FILE_ATTRIBUTE_DIRECTORY)) return fail(windows_error(ERROR_DIRECTORY, folder.string() + ": "));
  return {};
}

Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail(last_windows_error(from.string() + ": "));
  return {};
}

Status remove_file(const std::filesystem::path& file) {
  const DWORD kind = GetFileAttributesW(file.c_str());
  // A missing name or missing parent is success here, and again after the delete, since something
  // else may remove the file between the two calls.
  if (kind == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return fail(windows_error(error, file.string() + ": "));
  }
  // A link to a folder carries the directory attribute too, so it needs RemoveDirectoryW, which
  // removes the link and not its target. On a real folder the call fails unless it is empty.
  const bool removed = (kind & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(file.c_str())
                                                         : DeleteFileW(file.c_str());
  if (!removed) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return fail(windows_error(error, file.string() + ": "));
  }
  return {};
}

Status remove_tree(const std::filesystem::path& folder) {
  const DWORD kind = GetFileAttributesW(folder.c_str());
  if (kind == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return fail(windows_error(error, folder.string() + ": "));
  }
  // A junction or link is removed itself; what it points to is never entered.
  if ((kind & FILE_ATTRIBUTE_DIRECTORY) && !(kind & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW entry{};
    HANDLE found = FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &entry,
                                    FindExSearchNameMatch, nullptr, 0);
    if (found == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      // Finding no entries at all is not a failure; the folder is still removed below.
      if (error != ERROR_FILE_NOT_FOUND) return fail(windows_error(error, folder.string() + ": "));
    } else {
      Status inner;
      do {
        const std::wstring name = entry.cFileName;
        // In a do-while loop, continue goes to the condition, so FindNextFileW still advances.
        // Without this skip the recursion would re-enter the same folder or climb into its parent.
        if (name == L"." || name == L"..") continue;
        if (auto removed = remove_tree(folder / name); !removed) {
          // The failure is kept and the loop left, so that the search handle is closed before
          // returning.
          inner = removed;
          break;
        }
      } while (FindNextFileW(found, &entry));
      FindClose(found);
      if (!inner) return inner;
    }
  }
  // Windows refuses to delete a read-only file, so the bit is cleared first, leaving the other
  // attributes as they were.
  if (kind & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(folder.c_str(), kind & ~DWORD{FILE_ATTRIBUTE_READONLY});
  return remove_file(folder);
}

}  // namespace zv::platform
