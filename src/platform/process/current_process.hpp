#pragma once

namespace zv::platform {

// The shell's own process id.
long current_process_id();

}  // namespace zv::platform
