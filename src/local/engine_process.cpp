/*
 * Starts the engine as a child process with both its output streams in one log file, and ends that
 * log with a plain sentence when a start came to nothing.
 */
#include "local/engine_process.hpp"

#include "local/log_line.hpp"
#include "platform/fs/file.hpp"

namespace zv::local {

Result<platform::ChildProcess> spawn_engine(const EngineLaunch& launch, bool append_log) {
  auto log = platform::open_for_output(launch.log_file, append_log);
  // A log that cannot be opened fails the start before any process exists, so there is no engine
  // to stop on this path.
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

void note_failed_engine_start(const EngineLaunch& launch, platform::ChildProcess& engine,
                              platform::ReadyWait outcome, unsigned waited_seconds) {
  std::string line;
  auto status = engine.try_wait();
  // The engine has been stopped by now, so a status may be there after a timeout too; the exit
  // code is quoted only when the wait itself saw the engine end. If the look fails or finds no
  // status, an Exited outcome gets the general last line.
  if (outcome == platform::ReadyWait::Exited && status && status->has_value())
    line = "Zentavo's books engine ended " + how_it_ended(**status) +
           " before it answered, so Zentavo could not open the books.";
  else if (outcome == platform::ReadyWait::TimedOut)
    line = "Zentavo's books engine did not answer within " + std::to_string(waited_seconds) +
           " seconds and was stopped, so Zentavo could not open the books.";
  else
    line = "Zentavo's books engine ended before it answered, so Zentavo could not open the books.";
  append_log_line(launch.log_file, line);
}

}  // namespace zv::local
