#pragma once

namespace zv::platform {

// The shell's own process id.
long current_process_id();

// Whether the program runs with the system administrator's rights (root).
bool running_as_superuser();

}  // namespace zv::platform
