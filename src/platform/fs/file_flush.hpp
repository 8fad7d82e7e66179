#pragma once
// File and pipe settings that differ per system: flushing an open file's
// bytes to the disk before it is renamed into place, letting go of its
// cached pages so that reading it back reads the disk, and a larger pipe
// from a fast writer (the backups' dump tool).

#include "common/result.hpp"
#include "platform/fs/unique_fd.hpp"

namespace zv::platform {

Status flush_to_disk(const UniqueFd& file);

// After flush_to_disk: the file's pages leave the system's cache, so that
// the next read of it comes from the disk. Where the system has no such
// request, nothing happens.
void forget_cached(const UniqueFd& file);

// Asks for a pipe of about `bytes`, so that a fast writer waits less on its
// reader; a pipe that cannot grow stays as it is.
void widen_pipe(const UniqueFd& pipe, int bytes);

}  // namespace zv::platform
