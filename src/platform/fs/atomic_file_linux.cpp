/*
 * Replaces a file by filling a temporary one and renaming it over the target. The first step that
 * fails ends the call, so until the rename succeeds the target keeps its old content.
 */
#include "platform/fs/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/file.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/os_error.hpp"

namespace zv::platform {

namespace {

Status sync_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(last_os_error_text());
  if (::fsync(fd.get()) != 0) return fail(last_os_error_text());
  return {};
}

}  // namespace

Status replace_file_atomically(const std::filesystem::path& target,
                               const std::filesystem::path& temporary, std::string_view bytes) {
  (void)::unlink(temporary.c_str());  // a failure shows up when creating it
  {
    // O_EXCL refuses a name that still exists, even as a link, so the bytes only go into a new
    // file.
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return fail(last_os_error_text());
    if (auto written = write_all(fd, bytes); !written) return written;
    // The content must reach the disk before the rename, or a power cut could leave the target's
    // name on incomplete data.
    if (::fsync(fd.get()) != 0) return fail(last_os_error_text());
    if (::close(fd.release()) != 0) return fail(last_os_error_text());
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(last_os_error_text());
  auto folder = target.parent_path();
  return sync_folder(folder.empty() ? std::filesystem::path(".") : folder);
}

}  // namespace zv::platform
