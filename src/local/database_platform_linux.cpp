#include <stdlib.h>
#include <unistd.h>

#include <system_error>

#include "local/database_platform.hpp"
#include "local/database_config.hpp"
#include "local/runtime_layout.hpp"
#include "local/setup_sql.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/folders.hpp"
#include "platform/os_error.hpp"

namespace zv::local {

std::vector<std::string> platform_server_lines(const std::filesystem::path& local_data) {
  // Without its own socket the server would try the system's socket folder,
  // which an ordinary user cannot write to.
  std::vector<std::string> lines{"socket=" + cnf_path_value(local_data / "mariadb.sock")};
  // The server refuses to run as root unless told so; a shop's computer runs
  // the shell as an ordinary user, but build and test machines may not.
  if (::geteuid() == 0) lines.emplace_back("user=root");
  return lines;
}

namespace {
// A folder only this user can enter, removed with its contents on destruction.
class PrivateTempFolder {
 public:
  static Result<PrivateTempFolder> create() {
    std::string pattern = (platform::temp_dir() / "zentavo-setup-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail(platform::last_os_error_text());
    return PrivateTempFolder(pattern);
  }
  PrivateTempFolder(PrivateTempFolder&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
  ~PrivateTempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateTempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};
}  // namespace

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
Result<platform::ExitStatus> run_install_tool(const std::filesystem::path& mariadb_dir,
                                              const std::filesystem::path& datadir,
                                              std::string_view root_password,
                                              const platform::UniqueFd& output,
                                              const platform::UniqueFd& errors) {
  auto folder = PrivateTempFolder::create();
  if (!folder) return fail(folder.error());
  auto sql = platform::memory_file("zentavo-setup-sql", bootstrap_root_password_sql(root_password));
  if (!sql) return fail(sql.error());

  platform::SpawnOptions options{
      .program = mariadb_program(mariadb_dir, "mariadb-install-db"),
      .arguments = {"--no-defaults", "--datadir=" + datadir.string(),
                    "--auth-root-authentication-method=normal", "--skip-test-db",
                    "--extra-file=/dev/stdin", "--tmpdir=" + folder->path().string()},
      .environment = private_files_environment(),
      .stdin_from = platform::Input::File,
      .stdin_file = &*sql,
      .stdout_to = platform::Output::file(output),
      .stderr_to = platform::Output::file(errors),
  };
  auto tool = platform::ChildProcess::spawn(options);
  if (!tool) return fail(tool.error());
  return tool->wait();
}

}  // namespace zv::local
