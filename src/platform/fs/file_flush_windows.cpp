#include <io.h>

#include "platform/fs/file_flush.hpp"
#include "platform/os_error.hpp"

namespace zv::platform {

Status flush_to_disk(const UniqueFd& file) {
  if (::_commit(file.get()) != 0) return fail(last_os_error());
  return {};
}

// Windows keeps no request to drop one file's cached pages short of
// unbuffered reads; the read-back then comes from the cache.
void forget_cached(const UniqueFd&) {}

// A pipe's size is fixed when it is made.
void widen_pipe(const UniqueFd&, int) {}

}  // namespace zv::platform
