/*
 * Starts the engine from a launch description with both output streams going to one log file, and
 * hands the child process to the caller, who owns it from then on.
 */
#include "local/engine_process.hpp"

#include "platform/fs/file.hpp"

namespace zv::local {

Result<platform::ChildProcess> spawn_engine(const EngineLaunch& launch, bool append_log) {
  // Opened before the spawn, so a log that cannot be opened fails the start with no process to
  // end.
  auto log = platform::open_for_output(launch.log_file, append_log);
  if (!log) return fail(log.error());
  auto engine = platform::ChildProcess::spawn({
      .program = launch.program,
      .working_dir = launch.working_dir,
      .environment = launch.environment,
      .stdin_from = platform::Input::Inherit,
      .stdout_to = platform::Output::file(*log),
      .stderr_to = platform::Output::file(*log),
      .no_console_window = true,
      // The engine also follows ZENTAVO_PARENT_PID; this ends it even when
      // it cannot look.
      .end_with_parent = true,
  });
  if (!engine) return fail("could not start the engine: " + engine.error());
  return std::move(*engine);
}

}  // namespace zv::local
