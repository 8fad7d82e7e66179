#include "local/database_install.hpp"

#include "local/database_config.hpp"
#include "local/runtime_layout.hpp"
#include "local/setup_sql.hpp"
#include "platform/fs/file.hpp"
#include "platform/process/current_process.hpp"

namespace zv::local {

std::vector<std::string> platform_server_lines(const std::filesystem::path& local_data) {
  // Without its own socket the server would try the system's socket folder,
  // which an ordinary user cannot write to.
  std::vector<std::string> lines{"socket=" + cnf_path_value(local_data / "mariadb.sock")};
  // The server refuses to run as root unless told so; a shop's computer runs
  // the shell as an ordinary user, but build and test machines may not.
  if (platform::running_as_superuser()) lines.emplace_back("user=root");
  return lines;
}

// Debian's tool has no way to take a password. It makes root with the
// "normal" method (no password), then runs a file of extra SQL in the same
// bootstrap session, before any server listens: that file gives every root
// account the password. The file is a memory file handed over as the tool's
// standard input ("--extra-file=/dev/stdin"): the password is never on a
// command line and never on a disk, and nothing of it is left behind if the
// shell is killed during the set-up. "--no-defaults" keeps the system's own
// MariaDB configuration out of the private server's set-up, and
// "--skip-test-db" leaves out the "test" database with its anonymous,
// password-less accounts, which nothing here uses. The bootstrap server's
// temporary tables go to a private folder: in the shared temporary folder,
// two set-ups running at once (tests, benchmarks) were seen to trip over each
// other's tables ("Unknown table 'mysql.tmp_user_sys'").
Result<platform::ChildProcess> start_install_tool(const std::filesystem::path& mariadb_dir,
                                                  const std::filesystem::path& datadir,
                                                  std::string_view root_password,
                                                  const std::filesystem::path& private_tmp,
                                                  const platform::UniqueFd& output,
                                                  const platform::UniqueFd& errors) {
  auto sql = platform::memory_file("zentavo-setup-sql", bootstrap_root_password_sql(root_password));
  if (!sql) return fail(sql.error());
  return platform::ChildProcess::spawn({
      .program = mariadb_program(mariadb_dir, "mariadb-install-db"),
      .arguments = {"--no-defaults", "--datadir=" + datadir.string(),
                    "--auth-root-authentication-method=normal", "--skip-test-db",
                    "--extra-file=/dev/stdin", "--tmpdir=" + private_tmp.string()},
      .environment = private_files_environment(),
      .stdin_from = platform::Input::File,
      .stdin_file = &*sql,
      .stdout_to = platform::Output::file(output),
      .stderr_to = platform::Output::file(errors),
      .end_with_parent = true,
      .private_files = true,
      // A stop ends the tool's own server as well.
      .own_process_group = true,
  });
}

}  // namespace zv::local
