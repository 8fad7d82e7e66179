/*
 * Opens the file once, then checks and reads it through that one descriptor, so a different file
 * put at the path meanwhile cannot slip in between. Cheap checks on type, owner, mode and size
 * come before any content is read.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/file.hpp"
#include "platform/fs/own_file.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/os_error.hpp"

namespace zv::platform {

Result<std::string> read_own_file(const std::filesystem::path& path, std::size_t limit) {
  // No link is followed and nothing waits for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return fail(last_os_error());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(last_os_error());
  if (!S_ISREG(info.st_mode)) return fail("it is not a regular file");
  if (info.st_uid != ::geteuid()) return fail("it belongs to another user");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return fail("other users may change it");
  if (static_cast<std::size_t>(info.st_size) > limit) return fail("it is larger than expected");
  // The extra byte exposes growth: with a limit of 100, a read that reaches 101 bytes is refused,
  // while exactly 100 passes.
  std::string text(limit + 1, '\0');
  std::size_t have = 0;
  while (have < text.size()) {
    auto got = read_some(fd, std::span<char>(text.data() + have, text.size() - have));
    if (!got) return fail(got.error());
    // A read may return less than asked for; only zero marks the end.
    if (*got == 0) break;
    have += *got;
  }
  // It grew while it was read.
  if (have > limit) return fail("it is larger than expected");
  text.resize(have);
  return text;
}

}  // namespace zv::platform
