#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/fs/folders.hpp"
#include "platform/fs/private_folder.hpp"
#include "platform/fs/private_folder_parts.hpp"
#include "platform/os_error.hpp"

namespace zv::platform {

namespace {

using private_folder_parts::refused;

}  // namespace

Status claim_private_folder(const std::filesystem::path& folder, OpenFolder open) {
  if (auto parents = private_folder_parts::make_parents(folder); !parents) return parents;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(last_os_error());
  // Whoever made it, the folder is used only when it is plainly ours: in a
  // shared temporary folder another user may have made it first to read what
  // we write, or put a link there to send our files elsewhere.
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return fail(last_os_error());
  if (S_ISLNK(info.st_mode)) return refused(folder, "it is a link");
  if (!S_ISDIR(info.st_mode)) return refused(folder, "it is not a folder");
  if (info.st_uid != ::geteuid()) return refused(folder, "it belongs to another user");
  if ((info.st_mode & 077) != 0) {
    if (open == OpenFolder::Refuse) return refused(folder, "other users can reach it");
    if (::chmod(folder.c_str(), S_IRWXU) != 0) return fail(last_os_error(folder.string() + ": "));
  }
  return {};
}

Result<std::filesystem::path> user_temp_folder(std::string_view name) {
  auto folder = temp_dir() / (std::string(name) + "-" + std::to_string(::geteuid()));
  if (auto made = claim_private_folder(folder); !made) return fail(made.error());
  return folder;
}

}  // namespace zv::platform
