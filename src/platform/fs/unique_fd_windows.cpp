#include <io.h>

#include "platform/fs/unique_fd.hpp"

namespace zv::platform {

// Descriptors here are the C runtime's (over Windows handles).
void close_fd(int fd) noexcept { ::_close(fd); }

}  // namespace zv::platform
