#include "platform/fs/no_follow.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/os_error.hpp"

namespace zv::platform {

Result<UniqueFd> open_plain_file(const std::filesystem::path& path) {
  // Not blocking on a pipe planted there, and its kind checked on the open
  // descriptor itself.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    if (errno == ELOOP) return fail(path.string() + " is a link, not a file.");
    return fail(last_os_error(path.string() + ": "));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(last_os_error(path.string() + ": "));
  if (!S_ISREG(st.st_mode)) return fail(path.string() + " is not a plain file.");
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

Result<UniqueFd> create_new_file(const std::filesystem::path& path, unsigned mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return fail(last_os_error(path.string() + ": "));
  return fd;
}

}  // namespace zv::platform

namespace zv::platform {

namespace {

// Who may change what a folder holds: its owner, and with write rights
// group or others (unless the sticky bit keeps them to their own entries).
std::optional<std::string> others_control(const std::filesystem::path& folder, bool final_one) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return folder.string() + " cannot be looked at";
  const uid_t me = ::geteuid();
  const bool shared_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (shared_write && (final_one || (st.st_mode & S_ISVTX) == 0))
    return "other accounts can write in " + folder.string();
  if (st.st_uid != me && st.st_uid != 0) return folder.string() + " belongs to another account";
  if (final_one && st.st_uid != me) return folder.string() + " is not yours";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> others_control_folder(const std::filesystem::path& as_given,
                                                 const std::filesystem::path& real) {
  // Each link on the way as given: the folder it sits in must be beyond
  // others' reach, or the link could be pointed elsewhere later.
  std::filesystem::path walked;
  for (const auto& part : as_given) {
    walked /= part;
    std::error_code error;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(walked, error)))
      if (auto why = others_control(walked.parent_path(), false)) return why;
  }
  std::filesystem::path up;
  for (auto it = real.begin(); it != real.end(); ++it) {
    up /= *it;
    if (auto why = others_control(up, std::next(it) == real.end())) return why;
  }
  return std::nullopt;
}

}  // namespace zv::platform
