#include <fcntl.h>
#include <unistd.h>

#include "platform/fs/file_flush.hpp"
#include "platform/os_error.hpp"

namespace zv::platform {

Status flush_to_disk(const UniqueFd& file) {
  if (::fsync(file.get()) != 0) return fail(last_os_error());
  return {};
}

void forget_cached(const UniqueFd& file) {
  // Clean pages go at once; only a hint, so a refusal changes nothing.
  (void)::posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED);
}

void widen_pipe(const UniqueFd& pipe, int bytes) {
  // Beyond the system's limit for users (fs.pipe-max-size) it is refused.
  (void)::fcntl(pipe.get(), F_SETPIPE_SZ, bytes);
}

}  // namespace zv::platform
