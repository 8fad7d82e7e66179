#include <io.h>

#include "platform/fs/unique_fd.hpp"
#include "platform/process/process_descriptor_windows.hpp"

namespace zv::platform {

// Descriptors here are the C runtime's (over Windows handles). One that
// stands for a process lets its process handle go first, before its number
// can be given out again.
void close_fd(int fd) noexcept {
  forget_process_descriptor(fd);
  ::_close(fd);
}

}  // namespace zv::platform
