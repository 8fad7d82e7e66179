#include "local/database_install.hpp"

#include <cstdint>
#include <cstdio>

#include "common/build_settings.hpp"
#include "local/database_config.hpp"
#include "local/runtime_layout.hpp"
#include "local/setup_sql.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/folders.hpp"
#include "platform/fs/private_folder.hpp"
#include "platform/process/current_process.hpp"

namespace zv::local {

namespace {

// The longest socket path the kernel takes (sun_path holds 108 bytes with
// the terminating NUL).
constexpr std::size_t longest_socket_path = 107;

// A short name that stays the same for one database folder and differs
// between folders: 64-bit FNV-1a of the folder's path, in hexadecimal.
std::string socket_name(const std::filesystem::path& datadir) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const unsigned char c : datadir.lexically_normal().string()) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(text) + ".sock";
}

}  // namespace

Result<std::filesystem::path> server_socket_path(const std::filesystem::path& datadir) {
  // A socket beside the books would pass the kernel's limit in a deep
  // local-data folder (a domain account's home, a long ZENTAVO_LOCAL_DATA),
  // and the server would not start. The login session's runtime folder is
  // the user's own; the shared temporary folder is the fallback, in a
  // folder claimed for this user (never a link, nobody else's).
  std::string why = "no folder for it was found";
  std::vector<std::filesystem::path> candidates;
  if (auto runtime = platform::user_runtime_dir())
    candidates.push_back(*runtime / std::string(build::identifier) / "db");
  if (auto shared = platform::user_temp_folder(build::product_name))
    candidates.push_back(*shared / "db");
  else
    why = shared.error();
  for (const auto& folder : candidates) {
    const auto socket = folder / socket_name(datadir);
    if (socket.string().size() > longest_socket_path) {
      why = "the path " + socket.string() + " is too long for a socket";
      continue;
    }
    if (auto claimed = platform::claim_private_folder(folder, platform::OpenFolder::Tighten);
        !claimed) {
      why = claimed.error();
      continue;
    }
    return socket;
  }
  return fail("Zentavo found no private folder for its database's socket: " + why);
}

Result<std::vector<std::string>> platform_server_lines(const std::filesystem::path& datadir) {
  // Without its own socket the server would try the system's socket folder,
  // which an ordinary user cannot write to.
  auto socket = server_socket_path(datadir);
  if (!socket) return fail(socket.error());
  std::vector<std::string> lines{"socket=" + cnf_path_value(*socket)};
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
