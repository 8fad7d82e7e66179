#pragma once
// Flushing an open file's bytes to the disk before it is renamed into place.

#include "common/result.hpp"
#include "platform/fs/unique_fd.hpp"

namespace zv::backup {

Status flush_to_disk(const platform::UniqueFd& file);

}  // namespace zv::backup
