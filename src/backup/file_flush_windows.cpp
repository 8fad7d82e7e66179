#include <io.h>

#include "backup/file_flush.hpp"
#include "platform/os_error.hpp"

namespace zv::backup {

Status flush_to_disk(const platform::UniqueFd& file) {
  if (::_commit(file.get()) != 0) return fail(platform::last_os_error());
  return {};
}

// Windows keeps no request to drop one file's cached pages short of
// unbuffered reads; the read-back then comes from the cache.
void forget_cached(const platform::UniqueFd&) {}

// A pipe's size is fixed when it is made.
void widen_pipe(const platform::UniqueFd&, int) {}

}  // namespace zv::backup
