/*
 * Asks the kernel for both answers; root is judged by the effective user id, not the real one.
 */
#include <unistd.h>

#include "platform/process/current_process.hpp"

namespace zv::platform {

long current_process_id() { return static_cast<long>(::getpid()); }

bool running_as_superuser() { return ::geteuid() == 0; }

}  // namespace zv::platform
