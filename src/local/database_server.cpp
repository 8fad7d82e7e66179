#include "local/database_server.hpp"

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "common/text.hpp"
#include "local/database_config.hpp"
#include "local/database_platform.hpp"
#include "local/setup_sql.hpp"
#include "common/utf8.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/folders.hpp"
#include "platform/net/loopback.hpp"
#include "platform/process/current_process.hpp"
#include "platform/process/process_alive.hpp"

namespace zv::local {

namespace {

constexpr unsigned server_ready_seconds = 60;
constexpr auto left_over_poll = std::chrono::milliseconds(300);
constexpr auto left_over_limit = std::chrono::seconds(30);

bool path_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::status(path, error));
}

void remove_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

std::string read_or_empty(const std::filesystem::path& path) {
  auto text = platform::read_text_file(path);
  return text ? *text : std::string();
}

void kill_and_wait(platform::ChildProcess& process) {
  (void)process.terminate();
  (void)process.wait();
}

// Makes a new database folder, or gives the message the start fails with.
Status create_database(const std::filesystem::path& mariadb_dir,
                       const std::filesystem::path& local_data,
                       const std::filesystem::path& datadir, std::string_view root_password) {
  remove_folder(datadir);
  auto log = platform::open_for_output(local_data / "install.log");
  if (!log) return fail(log.error());
  // Both of the tool's output streams go to the one open file.
  auto status = run_install_tool(mariadb_dir, datadir, root_password, *log, *log);
  const std::string own_id = std::to_string(platform::current_process_id());
  std::error_code ignored;
  for (const char* kind : {"base", "data"})
    std::filesystem::remove(platform::temp_dir() / ("zentavo-" + std::string(kind) + "-" + own_id),
                            ignored);
  if (!status) return fail("could not create the database: " + status.error());
  if (!status->success()) return fail("could not create the database — see install.log");
  return {};
}

// A server an earlier run left behind still holds the database folder: ask
// it to shut down and give it up to 30 seconds to go.
void put_away_left_over_server(const std::filesystem::path& mariadb_dir,
                               const std::filesystem::path& local_data,
                               std::string_view root_password) {
  const std::string pid_text(trim(read_or_empty(local_data / "database.pid")));
  if (pid_text.empty() || !platform::process_alive(pid_text)) return;
  const std::string port_text = port_text_from_cnf(read_or_empty(local_data / "mariadb.cnf"));
  (void)admin_shutdown(mariadb_dir, port_text, root_password);
  const auto deadline = std::chrono::steady_clock::now() + left_over_limit;
  while (platform::process_alive(pid_text) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(left_over_poll);
}

}  // namespace

Result<RunningDatabase> start_database(const RuntimeLayout& layout,
                                       const std::filesystem::path& local_data,
                                       const SecretPairs& secrets,
                                       const std::atomic<bool>* stop_requested) {
  const auto datadir = local_data / "database";
  const std::string root_password = secret_value(secrets, "DB_ROOT_PASSWORD");

  bool created = false;
  if (!path_exists(datadir / "mysql")) {
    if (auto made = create_database(layout.mariadb_dir, local_data, datadir, root_password); !made)
      return fail(made.error());
    created = true;
  }

  put_away_left_over_server(layout.mariadb_dir, local_data, root_password);

  auto port = platform::free_local_port();
  if (!port) return fail(port.error());

  const auto cnf = local_data / "mariadb.cnf";
  const std::string cnf_text = mariadb_cnf_text({
      .basedir = layout.mariadb_dir,
      .datadir = datadir,
      .port = *port,
      .log_error = local_data / "database.log",
      .pid_file = local_data / "database.pid",
      .platform_lines = platform_server_lines(local_data),
  });
  if (auto written = platform::write_file(cnf, cnf_text); !written) return fail(written.error());

  auto server = platform::ChildProcess::spawn({
      .program = mariadb_program(layout.mariadb_dir, "mariadbd"),
      .arguments = {"--defaults-file=" + cnf.string()},
      .environment = private_files_environment(),
      .stdin_from = platform::Input::Inherit,
  });
  if (!server) return fail("could not start the database: " + server.error());

  if (platform::wait_until_listening(*port, server_ready_seconds, *server, stop_requested) !=
      platform::ReadyWait::Ready) {
    kill_and_wait(*server);
    return fail("the database did not start — see database.log");
  }

  if (created) {
    const std::string script =
        first_start_script(root_password, secret_value(secrets, "DB_PASSWORD"));
    if (auto ran = run_setup_sql(layout.mariadb_dir, *port, root_password, script); !ran) {
      kill_and_wait(*server);
      // The next start then repeats the whole set-up.
      remove_folder(datadir);
      return fail("database setup failed: " + ran.error());
    }
  }
  return RunningDatabase{std::move(*server), *port};
}

bool admin_shutdown(const std::filesystem::path& mariadb_dir, std::string_view port_text,
                    std::string_view root_password) {
  auto tool = platform::ChildProcess::spawn({
      .program = mariadb_program(mariadb_dir, "mariadb-admin"),
      .arguments = {"--no-defaults", "--host=127.0.0.1", "--port=" + std::string(port_text),
                    "--user=root", "shutdown"},
      .environment = {{"MYSQL_PWD", std::string(root_password)}},
  });
  if (!tool) return false;
  auto status = tool->wait();
  return status && status->success();
}

Status run_setup_sql(const std::filesystem::path& mariadb_dir, std::uint16_t port,
                     std::string_view root_password, std::string_view script) {
  auto client = platform::ChildProcess::spawn({
      .program = mariadb_program(mariadb_dir, "mariadb"),
      .arguments = {"--no-defaults", "--host=127.0.0.1", "--port=" + std::to_string(port),
                    "--user=root"},
      .environment = {{"MYSQL_PWD", std::string(root_password)}},
      .stdin_from = platform::Input::Pipe,
      .stderr_to = platform::Output::pipe(),
  });
  if (!client) return fail(client.error());
  {
    platform::UniqueFd input = client->take_stdin();
    // On failure the client is released without waiting; it is reaped when
    // it ends.
    if (auto written = platform::write_all(input, script); !written) return fail(written.error());
  }
  platform::UniqueFd errors = client->take_stderr();
  auto collected = platform::read_all(errors);
  auto status = client->wait();
  if (!status) return fail(status.error());
  if (!status->success()) return fail(utf8_lossy(collected ? *collected : std::string()));
  return {};
}

void stop_database_server(const std::filesystem::path& mariadb_dir, std::uint16_t port,
                          std::string_view root_password, platform::ChildProcess& server) {
  if (!admin_shutdown(mariadb_dir, std::to_string(port), root_password))
    (void)server.terminate();
  (void)server.wait();
}

}  // namespace zv::local
