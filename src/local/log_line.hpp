#pragma once
// Plain lines of the program's own in the logs of the processes it runs,
// where a shop's support looks for why something stopped.

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/fs/file.hpp"
#include "platform/process/child_process.hpp"

namespace zv::local {

// Appends the line to the log (made the user's alone when new; a link there
// is refused, not followed) and writes it to the error output as well.
inline void append_log_line(const std::filesystem::path& log, const std::string& line) {
  const std::string text = line + "\n";
  std::fputs(text.c_str(), stderr);
  if (auto file = platform::open_for_output(log, /*append=*/true, 0600))
    (void)platform::write_all(*file, text);
}

// "with exit code 2", or "by signal 6" for a process a signal ended.
inline std::string how_it_ended(const platform::ExitStatus& status) {
  if (status.code) return "with exit code " + std::to_string(*status.code);
  return "by signal " + std::to_string(status.signal);
}

}  // namespace zv::local
