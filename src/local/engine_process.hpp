#pragma once
// Starting the engine process, at the local-mode start and on each restart.

#include "common/result.hpp"
#include "local/engine_launch.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/readiness.hpp"

namespace zv::local {

// Starts the engine with no arguments, its output and errors going to the
// log (truncated, or appended to with append_log).
Result<platform::ChildProcess> spawn_engine(const EngineLaunch& launch, bool append_log);

// After a start in which the engine never answered (and was then stopped):
// one plain line at the end of its log saying how it ended, so that the log
// the failure names is never empty. Whatever the engine wrote to its output
// and error output is there already, just above.
void note_failed_engine_start(const EngineLaunch& launch, platform::ChildProcess& engine,
                              platform::ReadyWait outcome, unsigned waited_seconds);

}  // namespace zv::local
