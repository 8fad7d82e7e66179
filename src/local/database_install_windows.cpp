#include "local/database_install.hpp"

#include "local/runtime_layout.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/file_ops.hpp"

// MariaDB for Windows: its set-up tool makes root with the password it is
// given, and its server needs no lines beyond the common ones (it listens on
// the TCP port only; no named pipe unless asked for).

namespace zv::local {

Result<std::vector<std::string>> platform_server_lines(const std::filesystem::path&) {
  return std::vector<std::string>{};
}

namespace {

// The tool reads its options from the configuration file named first, under
// its own group (both of its names): the password never appears on a command
// line, where this user's other programs and the administrators could read it.
std::string install_options(std::string_view root_password) {
  std::string text;
  for (const char* group : {"mysql_install_db", "mariadb-install-db"}) {
    text += "[";
    text += group;
    text += "]\npassword=";
    text += root_password;
    text += "\n";
  }
  return text;
}

// A set-up cut short by a kill leaves its private folder behind, with the
// options file in it: each set-up first removes those of earlier ones (the
// books' set-ups and the backups' alike: the "…install-tmp" folders beside
// their database folders, and the "zentavo-…" ones earlier versions made in
// this user's own temporary folder).
void remove_left_over_options(const std::filesystem::path& private_tmp) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(private_tmp.parent_path(), error)) {
    const std::wstring name = entry.path().filename().wstring();
    if (entry.path() == private_tmp ||
        !(name.starts_with(L"zentavo-") || name.ends_with(L"install-tmp")))
      continue;
    (void)platform::remove_file(entry.path() / "install.cnf");
  }
}

}  // namespace

// The options file lives in the set-up's private folder (this user's alone),
// which goes once the set-up has ended. The tool starts the server in
// bootstrap mode as a child of its own: both are in one job, so a stop ends
// them together, and so does the end of this program however it ends.
Result<platform::ChildProcess> start_install_tool(const std::filesystem::path& mariadb_dir,
                                                  const std::filesystem::path& datadir,
                                                  std::string_view root_password,
                                                  const std::filesystem::path& private_tmp,
                                                  const platform::UniqueFd& output,
                                                  const platform::UniqueFd& errors) {
  remove_left_over_options(private_tmp);
  const auto options_file = private_tmp / "install.cnf";
  if (auto written = platform::write_file_atomic(options_file, install_options(root_password));
      !written)
    return fail(written.error());
  std::filesystem::path folder = datadir;
  folder.make_preferred();
  return platform::ChildProcess::spawn({
      .program = mariadb_program(mariadb_dir, "mariadb-install-db"),
      .arguments = {"--defaults-file=" + options_file.string(), "--datadir=" + folder.string()},
      .stdout_to = platform::Output::file(output),
      .stderr_to = platform::Output::file(errors),
      .end_with_parent = true,
      .own_process_group = true,
  });
}

}  // namespace zv::local
