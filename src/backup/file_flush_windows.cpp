/*
 * Commits an open file descriptor's written data to disk through the C runtime's _commit.
 */
#include <io.h>

#include "backup/file_flush.hpp"
#include "platform/os_error.hpp"

namespace zv::backup {

Status flush_to_disk(const platform::UniqueFd& file) {
  if (::_commit(file.get()) != 0) return fail(platform::last_os_error());
  return {};
}

}  // namespace zv::backup
