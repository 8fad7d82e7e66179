#include "local/left_over_servers.hpp"

#include <algorithm>
#include <string>

#include "common/text.hpp"
#include "local/runtime_layout.hpp"
#include "platform/fs/file.hpp"
#include "platform/process/process_identity_windows.hpp"

// On Windows a server of ours is a process that runs this installation's
// mariadbd.exe with "--defaults-file=" naming this local-data folder's
// mariadb.cnf, as the program starts it. Which database folder it works in is
// the one mariadb.cnf names: the file is written just before each server
// starts, and a server of an earlier run is put away before the next one is
// written. The process is opened first and looked at after, so its id cannot
// pass to another process in between.

namespace zv::local {

namespace {

// The datadir line of mariadb.cnf, without its quotes.
std::filesystem::path datadir_in_cnf(const std::filesystem::path& cnf) {
  auto text = platform::read_text_file(cnf);
  if (!text) return {};
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.starts_with("datadir=")) continue;
    std::string_view value = trim(line.substr(8));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    return std::filesystem::path(std::string(value));  // written from path::string()
  }
  return {};
}

bool started_with(const std::vector<std::wstring>& arguments, const std::filesystem::path& cnf) {
  // The option the program gives first, as MariaDB's programs require.
  static constexpr std::wstring_view option = L"--defaults-file=";
  if (arguments.size() < 2 || !arguments[1].starts_with(option)) return false;
  return platform::same_path(std::filesystem::path(arguments[1].substr(option.size())), cnf);
}

}  // namespace

std::vector<platform::OtherProcess> servers_working_in(const std::filesystem::path& mariadb_dir,
                                                       const std::filesystem::path& local_data,
                                                       const std::filesystem::path& folder,
                                                       std::string_view pid_text) {
  const auto cnf = local_data / "mariadb.cnf";
  const auto server_program = mariadb_program(mariadb_dir, "mariadbd");
  std::vector<platform::OtherProcess> servers;
  const auto named_folder = datadir_in_cnf(cnf);
  if (named_folder.empty() || !platform::same_path(named_folder, folder)) return servers;

  std::vector<long> ids = platform::processes_named(server_program.filename().wstring());
  const long named = pid_from_text(pid_text);
  if (named > 0 && std::find(ids.begin(), ids.end(), named) == ids.end()) ids.push_back(named);
  for (long id : ids) {
    auto process = platform::OtherProcess::open(id);
    if (!process) continue;
    auto image = platform::process_image(id);
    if (!image || !platform::same_path(*image, server_program)) continue;
    auto arguments = platform::process_arguments(id);
    if (!arguments || !started_with(*arguments, cnf)) continue;
    servers.push_back(std::move(*process));
  }
  return servers;
}

}  // namespace zv::local
