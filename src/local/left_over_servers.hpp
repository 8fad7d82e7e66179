#pragma once
// Finding the database servers an earlier run of the program left working in
// a database folder (the books' own, or a set-up's that was cut short), so
// that a new server never starts behind an old one. Each platform knows a
// server of its own by what the system tells of a process: on Linux its
// working folder (a server works in its data folder), on Windows its program
// file and its command line (its configuration file, which names the folder).

#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/process/other_process.hpp"

namespace zv::local {

// The servers of this installation working in folder for this local-data
// folder: the one database.pid names (pid_text) when it is one of them, and
// any other found. A stale pid file that names an unrelated process finds
// nothing.
std::vector<platform::OtherProcess> servers_working_in(const std::filesystem::path& mariadb_dir,
                                                       const std::filesystem::path& local_data,
                                                       const std::filesystem::path& folder,
                                                       std::string_view pid_text);

// The process id a pid file's text names, or 0.
inline long pid_from_text(std::string_view pid_text) {
  long id = 0;
  const auto [end, parsed] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), id);
  if (parsed != std::errc() || end != pid_text.data() + pid_text.size() || id < 0) return 0;
  return id;
}

}  // namespace zv::local
