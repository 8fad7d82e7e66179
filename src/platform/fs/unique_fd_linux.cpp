/*
 * Gives UniqueFd its close call on Linux, through POSIX close.
 */
#include <unistd.h>

#include "platform/fs/unique_fd.hpp"

namespace zv::platform {

void close_fd(int fd) noexcept { ::close(fd); }

}  // namespace zv::platform
