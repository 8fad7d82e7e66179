#pragma once
// Starting the engine process, at the local-mode start and on each restart.

#include "common/result.hpp"
#include "local/engine_launch.hpp"
#include "platform/process/child_process.hpp"

namespace zv::local {

// Starts the engine with no arguments, its output and errors going to the
// log (truncated, or appended to with append_log).
Result<platform::ChildProcess> spawn_engine(const EngineLaunch& launch, bool append_log);

}  // namespace zv::local
