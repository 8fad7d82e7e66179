#include "platform/fs/no_follow.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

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
