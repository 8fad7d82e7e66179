/*
 * Gives the calling process's id, a DWORD, as Windows' signed 32-bit long.
 */
#include <windows.h>

#include "platform/process/current_process.hpp"

namespace zv::platform {

long current_process_id() { return static_cast<long>(GetCurrentProcessId()); }

}  // namespace zv::platform
