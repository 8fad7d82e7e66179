#include "local/left_over_servers.hpp"

#include <algorithm>

namespace zv::local {

// A server's working folder is its data folder: the processes working in the
// folder, and the one database.pid names when it works there too.
std::vector<platform::OtherProcess> servers_working_in(const std::filesystem::path&,
                                                       const std::filesystem::path&,
                                                       const std::filesystem::path& folder,
                                                       std::string_view pid_text) {
  std::vector<long> ids = platform::processes_working_in(folder);
  const long named = pid_from_text(pid_text);
  if (named > 0 && std::find(ids.begin(), ids.end(), named) == ids.end()) ids.push_back(named);

  std::error_code error;
  const auto wanted = std::filesystem::weakly_canonical(folder, error);
  std::vector<platform::OtherProcess> servers;
  for (long id : ids) {
    auto process = platform::OtherProcess::open(id);
    // A stale pid file that names an unrelated process adds no wait.
    if (process && process->working_dir() == wanted) servers.push_back(std::move(*process));
  }
  return servers;
}

}  // namespace zv::local
