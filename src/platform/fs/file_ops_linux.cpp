/*
 * Makes, renames and removes names through the C library, passing the failing call's error and the
 * path into the Status. Folders are built from the deepest existing parent downwards.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/fs/file_ops.hpp"
#include "platform/os_error.hpp"

namespace zv::platform {

Status create_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return fail("no folder named");
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  // For /a/b/c with only /a present, the first mkdir gives ENOENT, the recursion makes /a/b, and
  // /a/b/c is then tried again. The comparison with the parent stops the climb at the root.
  if (errno == ENOENT && folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto parent = create_folders(folder.parent_path()); !parent) return parent;
    if (::mkdir(folder.c_str(), 0700) == 0) return {};
  }
  if (errno != EEXIST) return fail(last_os_error(folder.string() + ": "));
  // EEXIST does not say what holds the name. stat follows links, so a link to a folder passes.
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return fail(last_os_error(folder.string() + ": "));
  if (!S_ISDIR(info.st_mode)) return fail(os_error(ENOTDIR, folder.string() + ": "));
  return {};
}

Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error(from.string() + ": "));
  return {};
}

Status remove_file(const std::filesystem::path& file) {
  if (std::remove(file.c_str()) != 0 && errno != ENOENT) return fail(last_os_error(file.string() + ": "));
  return {};
}

Status remove_tree(const std::filesystem::path& folder) {
  // remove_all removes symbolic links themselves and does not descend
  // through them.
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  if (error && error.value() != ENOENT) return fail(os_error(error.value(), folder.string() + ": "));
  return {};
}

}  // namespace zv::platform
