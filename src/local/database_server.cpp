#include "local/database_server.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "common/start_trace.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "local/database_config.hpp"
#include "local/database_install.hpp"
#include "local/left_over_servers.hpp"
#include "local/left_overs.hpp"
#include "local/setup_sql.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/file_ops.hpp"
#include "platform/fs/folders.hpp"
#include "platform/net/loopback.hpp"
#include "platform/process/clean_end.hpp"
#include "platform/process/current_process.hpp"
#include "platform/process/other_process.hpp"
#include "platform/process/readiness.hpp"
#include "platform/process/stop_wait.hpp"

namespace zv::local {

namespace {

using namespace std::chrono_literals;

constexpr unsigned server_ready_seconds = 60;
// The set-up tool takes about a second; a slow disk may take much longer.
constexpr auto install_tool_limit = std::chrono::minutes(10);
// The first-start script takes milliseconds on a server that answers.
constexpr auto setup_script_limit = 2min;
// Every stop is bounded: the shutdown tool, then the server's grace period,
// then forced termination. A server that hangs still ends within seconds;
// InnoDB recovers every committed row after a forced stop.
constexpr auto shutdown_tool_limit = 4s;
constexpr auto grace_after_shutdown = std::chrono::milliseconds(server_stop_grace);
constexpr auto grace_after_signal = 2s;
constexpr auto wait_after_kill = 5s;
// A server an earlier run left behind gets this long to go.
constexpr auto left_over_limit = 30s;

std::string read_or_empty(const std::filesystem::path& path) {
  auto text = platform::read_text_file(path);
  return text ? *text : std::string();
}

bool ended(const Result<std::optional<platform::ExitStatus>>& status) {
  return status && status->has_value();
}

// Forced termination, then a bounded wait. A child that outlives even that
// is released by its owner and reaped in the background.
void kill_and_wait(platform::ChildProcess& process) {
  (void)process.terminate();
  (void)process.wait_for(wait_after_kill);
}

// Ends a child that may already be on its way out: it gets grace to end by
// itself, then a request to end (SIGTERM, on which a server shuts down
// cleanly), then forced termination. A stop request cuts the waits short:
// the child is then forced at once.
void end_child(platform::ChildProcess& child, std::chrono::milliseconds grace,
               const std::stop_token& stop = {}) {
  if (grace.count() > 0 && ended(child.wait_for(grace, stop))) return;
  if (!stop.stop_requested()) {
    (void)child.ask_to_end();
    if (ended(child.wait_for(grace_after_signal, stop))) return;
  }
  kill_and_wait(child);
}

// Waits for a child within a limit and while no stop is requested; on
// either the child is terminated and nothing is returned.
std::optional<platform::ExitStatus> wait_within(platform::ChildProcess& child,
                                                std::chrono::milliseconds limit,
                                                const std::stop_token& stop) {
  auto status = child.wait_for(limit, stop);
  if (status && status->has_value()) return **status;
  kill_and_wait(child);
  return std::nullopt;
}

std::string unreadable_folder_message(const std::filesystem::path& datadir,
                                      const std::string& error) {
  return "Zentavo cannot read the database folder " + datadir.string() + ": " + error;
}

enum class DatabaseFolder { Ready, Missing };

// Whether the database folder holds a database. A folder that holds
// something but no "mysql" folder may hold a shop's books: it is never
// removed on a guess, and the start stops with a message that names it.
Result<DatabaseFolder> inspect_database_folder(const std::filesystem::path& datadir) {
  std::error_code error;
  const auto marker = std::filesystem::status(datadir / "mysql", error);
  if (std::filesystem::exists(marker)) return DatabaseFolder::Ready;
  if (marker.type() != std::filesystem::file_type::not_found)
    return fail(unreadable_folder_message(datadir, error.message()));
  const auto folder = std::filesystem::status(datadir, error);
  if (folder.type() == std::filesystem::file_type::not_found) return DatabaseFolder::Missing;
  if (folder.type() == std::filesystem::file_type::none)
    return fail(unreadable_folder_message(datadir, error.message()));
  if (std::filesystem::is_directory(folder)) {
    const bool empty = std::filesystem::is_empty(datadir, error);
    if (error) return fail(unreadable_folder_message(datadir, error.message()));
    // An empty folder holds nothing to lose.
    if (empty && platform::remove_file(datadir)) return DatabaseFolder::Missing;
  }
  return fail("The database folder " + datadir.string() +
              " has no \"mysql\" folder, so it is not a complete database. Zentavo leaves it as "
              "it is, so that nothing in it is lost: move it elsewhere (or put back a backup) "
              "and start Zentavo again.");
}

// Ends servers that were asked to end (asked) or not: each gets its time,
// then a request to end by signal, then forced termination. A stop request
// ends the waits at once and leaves a server that has not gone yet as it is:
// it may still be shutting down cleanly, and the next start puts it away.
Status end_left_over(std::vector<platform::OtherProcess>& servers, bool asked,
                     const std::filesystem::path& folder, const std::stop_token& stop) {
  for (auto& server : servers) {
    if (asked && server.wait_for_end(left_over_limit, stop)) continue;
    if (stop.stop_requested()) return fail(closing_message);
    (void)server.ask_to_end();
    if (server.wait_for_end(asked ? grace_after_signal : left_over_limit, stop)) continue;
    if (stop.stop_requested()) return fail(closing_message);
    (void)server.force_end();
    if (server.wait_for_end(wait_after_kill)) continue;
    return fail("A database server of an earlier run (process " + std::to_string(server.id()) +
                ") still uses " + folder.string() + " and could not be stopped.");
  }
  return {};
}

// A server an earlier run left behind still holds the database folder: it
// is found by its pid file and by its folder (mariadb.cnf may be damaged),
// asked to shut down through the port mariadb.cnf names, and ended by
// signal if it does not go. A new server never starts behind an old one.
Status put_away_left_over_server(const std::filesystem::path& mariadb_dir,
                                 const std::filesystem::path& local_data,
                                 const std::filesystem::path& datadir,
                                 std::string_view root_password, const std::stop_token& stop) {
  auto servers = servers_working_in(mariadb_dir, local_data, datadir,
                                    trim(read_or_empty(local_data / "database.pid")));
  if (servers.empty()) return {};
  const std::string port_text = port_text_from_cnf(read_or_empty(local_data / "mariadb.cnf"));
  const bool asked =
      !port_text.empty() && admin_shutdown(mariadb_dir, port_text, root_password, stop);
  if (stop.stop_requested()) return fail(closing_message);
  return end_left_over(servers, asked, datadir, stop);
}

// A database that cannot be made or started for want of room says so: its
// log only shows the server's own words for it, deep inside.
std::string when_short_of_room(const std::filesystem::path& folder) {
  constexpr std::uintmax_t low_room = 128u * 1024 * 1024;  // about what a new database takes
  std::error_code error;
  const auto room = std::filesystem::space(folder, error);
  if (error || room.available >= low_room) return {};
  return ": the disk holding " + folder.string() + " has only " +
         std::to_string(room.available / (1024 * 1024)) + " MB free";
}

// Writes mariadb.cnf for this data folder, starts the server on the port
// (a free one when none is given) and waits until it listens.
Result<RunningDatabase> launch_server(const std::filesystem::path& mariadb_dir,
                                      const std::filesystem::path& local_data,
                                      const std::filesystem::path& datadir,
                                      const std::stop_token& stop, StartTimings* timings,
                                      std::uint16_t given_port = 0) {
  auto port = given_port != 0 ? Result<std::uint16_t>(given_port) : platform::free_local_port();
  if (!port) return fail(port.error());

  const auto cnf = local_data / "mariadb.cnf";
  const auto log = local_data / "database.log";
  const auto tmpdir = local_data / "database.tmp";
  if (auto made = platform::create_private_folder_path(tmpdir); !made) return fail(made.error());
  auto lines = platform_server_lines(datadir);
  if (!lines) return fail(lines.error());
  const std::string cnf_text = mariadb_cnf_text({
      .basedir = mariadb_dir,
      .datadir = datadir,
      .port = *port,
      .log_error = log,
      .pid_file = local_data / "database.pid",
      .tmpdir = tmpdir,
      .platform_lines = std::move(*lines),
  });
  if (auto written = platform::write_file_atomic(cnf, cnf_text, 0600); !written)
    return fail(written.error());
  // The server appends to its log; made here, the log is the user's alone.
  if (auto made = platform::open_for_output(log, /*append=*/true, 0600); !made)
    return fail(made.error());

  platform::SpawnOptions options{
      .program = mariadb_program(mariadb_dir, "mariadbd"),
      .arguments = {"--defaults-file=" + cnf.string()},
      .environment = private_files_environment(),
      .stdin_from = platform::Input::Inherit,
      .end_with_parent = true,
      // A server early in its start was seen to ignore the request to end
      // that the program's death sends, and to outlive it.
      .killed_with_parent_while_starting = true,
      .private_files = true,
  };
  // The server says when it is ready; without the socket the probes notice.
  auto notice = platform::ReadinessNotice::create();
  if (notice) options.environment.push_back(notice->environment());
  const auto started = std::chrono::steady_clock::now();
  auto server = platform::ChildProcess::spawn(options);
  if (!server) return fail("could not start the database: " + server.error());
  start_mark("database server spawned");

  const auto outcome = platform::wait_until_listening(*port, server_ready_seconds, *server, stop,
                                                      notice ? &*notice : nullptr);
  if (timings != nullptr) timings->server_to_ready = std::chrono::steady_clock::now() - started;
  if (outcome == platform::ReadyWait::Ready) {
    start_mark("database ready");
    server->started();  // the request to end is its clean shutdown from now on
  }
  if (outcome != platform::ReadyWait::Ready) {
    kill_and_wait(*server);
    if (stop.stop_requested()) return fail(closing_message);
    return fail("the database did not start" + when_short_of_room(local_data) + " — see " +
                log.string());
  }
  return RunningDatabase{std::move(*server), *port};
}

// Runs the set-up tool into the folder, or gives the start's message.
Status run_install_tool(const std::filesystem::path& mariadb_dir,
                        const std::filesystem::path& local_data,
                        const std::filesystem::path& folder, std::string_view root_password,
                        const std::stop_token& stop) {
  const auto install_log = local_data / "install.log";
  auto log = platform::open_for_output(install_log);
  if (!log) return fail(log.error());
  // The tool's temporary files beside the books, not in the system's
  // temporary folder: whatever a killed set-up leaves, the next start clears.
  const auto private_tmp = install_scratch_folder(local_data);
  (void)platform::remove_tree(private_tmp);
  if (auto made = platform::create_private_folder_path(private_tmp); !made)
    return fail("could not create the database: " + made.error());
  // Both of the tool's output streams go to the one open file.
  auto tool = start_install_tool(mariadb_dir, folder, root_password, private_tmp, *log, *log);
  if (!tool) {
    (void)platform::remove_tree(private_tmp);
    return fail("could not create the database: " + tool.error());
  }
  auto status = wait_within(*tool, install_tool_limit, stop);
  (void)platform::remove_tree(private_tmp);
  const std::string own_id = std::to_string(platform::current_process_id());
  for (const char* kind : {"base", "data"})
    (void)platform::remove_file(platform::temp_dir() /
                                ("zentavo-" + std::string(kind) + "-" + own_id));
  if (stop.stop_requested()) return fail(closing_message);
  if (!status) return fail("could not create the database: the set-up tool was stopped");
  if (!status->success())
    return fail("could not create the database" + when_short_of_room(local_data) + " — see " +
                install_log.string());
  return {};
}

// Makes a new database all or nothing: the set-up tool and the first-start
// script work in "database.new", which becomes "database" in one rename only
// once both succeeded. A set-up cut short (the program closed or killed)
// leaves nothing that looks finished, and the next start sets up again.
Status set_up_database(const RuntimeLayout& layout, const std::filesystem::path& local_data,
                       const std::filesystem::path& datadir, const SecretPairs& secrets,
                       const std::stop_token& stop, StartTimings* timings) {
  const auto staging = local_data / "database.new";
  const std::string root_password = secret_value(secrets, "DB_ROOT_PASSWORD");
  auto remove_staging = [&] { (void)platform::remove_tree(staging); };
  // What a set-up cut short left is never a finished database: a server
  // still working in it holds nothing to keep and is ended at once.
  for (auto& server : servers_working_in(layout.mariadb_dir, local_data, staging, "")) {
    (void)server.force_end();
    if (!server.wait_for_end(wait_after_kill))
      return fail("A database server of an earlier run (process " + std::to_string(server.id()) +
                  ") still uses " + staging.string() + " and could not be stopped.");
  }
  remove_staging();

  const auto tool_started = std::chrono::steady_clock::now();
  if (auto made = run_install_tool(layout.mariadb_dir, local_data, staging, root_password, stop);
      !made) {
    remove_staging();
    return made;
  }
  if (timings != nullptr) timings->install_tool = std::chrono::steady_clock::now() - tool_started;

  auto server = launch_server(layout.mariadb_dir, local_data, staging, stop, nullptr);
  if (!server) {
    remove_staging();
    return fail(server.error());
  }
  const auto script_started = std::chrono::steady_clock::now();
  const std::string script =
      first_start_script(root_password, secret_value(secrets, "DB_PASSWORD"));
  if (auto ran = run_setup_sql(layout.mariadb_dir, server->port, root_password, script, stop);
      !ran) {
    kill_and_wait(server->server);
    remove_staging();
    if (stop.stop_requested()) return fail(closing_message);
    return fail("database setup failed: " + ran.error());
  }
  if (timings != nullptr)
    timings->setup_script = std::chrono::steady_clock::now() - script_started;
  // The server's own clean shutdown (a signal where the platform has one,
  // else its tool), so that the new books are whole on the disk before the
  // folder is renamed into place. A stop meanwhile forces it, and the
  // set-up is rolled back.
  stop_database_server(layout.mariadb_dir, server->port, root_password, server->server, stop);
  if (stop.stop_requested() || !ended(server->server.try_wait())) {
    remove_staging();
    if (stop.stop_requested()) return fail(closing_message);
    return fail("database setup failed: the set-up server did not end");
  }
  if (auto moved = platform::rename_file(staging, datadir); !moved) {
    remove_staging();
    return moved;
  }
  (void)platform::sync_folder(local_data);
  return {};
}

}  // namespace

Result<RunningDatabase> start_database(const RuntimeLayout& layout,
                                       const std::filesystem::path& local_data,
                                       const SecretPairs& secrets, const std::stop_token& stop,
                                       StartTimings* timings,
                                       const std::function<void()>& on_setting_up) {
  const auto datadir = local_data / "database";
  const std::string root_password = secret_value(secrets, "DB_ROOT_PASSWORD");

  auto folder = inspect_database_folder(datadir);
  if (!folder) return fail(folder.error());
  if (*folder == DatabaseFolder::Missing) {
    if (on_setting_up) on_setting_up();
    if (auto made = set_up_database(layout, local_data, datadir, secrets, stop, timings);
        !made)
      return fail(made.error());
  }
  if (auto cleared = put_away_left_over_server(layout.mariadb_dir, local_data, datadir,
                                               root_password, stop);
      !cleared)
    return fail(cleared.error());
  if (stop.stop_requested()) return fail(closing_message);
  return launch_server(layout.mariadb_dir, local_data, datadir, stop, timings);
}

Result<platform::ChildProcess> restart_database_server(const std::filesystem::path& mariadb_dir,
                                                       const std::filesystem::path& local_data,
                                                       std::uint16_t port,
                                                       const std::stop_token& stop) {
  auto started = launch_server(mariadb_dir, local_data, local_data / "database", stop, nullptr, port);
  if (!started) return fail(started.error());
  return std::move(started->server);
}

std::string server_log_error(const std::filesystem::path& log) {
  constexpr std::streamoff tail = 64 * 1024;
  std::ifstream in(log, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(size > tail ? size - tail : 0);
  std::string found;
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find("[ERROR] ");
    if (at != std::string::npos) found = line.substr(at + 8);
  }
  return utf8_lossy(std::string(trim(found)));
}

namespace {

Result<platform::ChildProcess> start_shutdown_tool(const std::filesystem::path& mariadb_dir,
                                                   std::string_view port_text,
                                                   std::string_view root_password) {
  return platform::ChildProcess::spawn({
      .program = mariadb_program(mariadb_dir, "mariadb-admin"),
      .arguments = {"--no-defaults", "--host=127.0.0.1", "--port=" + std::string(port_text),
                    "--user=root", "shutdown"},
      .environment = {{"MYSQL_PWD", std::string(root_password)}},
  });
}

}  // namespace

bool admin_shutdown(const std::filesystem::path& mariadb_dir, std::string_view port_text,
                    std::string_view root_password, const std::stop_token& stop) {
  auto tool = start_shutdown_tool(mariadb_dir, port_text, root_password);
  if (!tool) return false;
  // A server that hangs never answers the tool: the tool gets a time limit.
  auto status = tool->wait_for(shutdown_tool_limit, stop);
  if (!ended(status)) {
    kill_and_wait(*tool);
    return false;
  }
  return (*status)->success();
}

Status run_setup_sql(const std::filesystem::path& mariadb_dir, std::uint16_t port,
                     std::string_view root_password, std::string_view script,
                     const std::stop_token& stop) {
  // The client's errors go to a memory file, read once it has ended: a pipe
  // would have to be read while waiting, without a limit.
  auto errors = platform::memory_file("zentavo-setup-errors", "");
  if (!errors) return fail(errors.error());
  auto client = platform::ChildProcess::spawn({
      .program = mariadb_program(mariadb_dir, "mariadb"),
      .arguments = {"--no-defaults", "--host=127.0.0.1", "--port=" + std::to_string(port),
                    "--user=root"},
      .environment = {{"MYSQL_PWD", std::string(root_password)}},
      .stdin_from = platform::Input::Pipe,
      .stderr_to = platform::Output::file(*errors),
  });
  if (!client) return fail(client.error());
  {
    platform::UniqueFd input = client->take_stdin();
    // On failure the client is released without waiting; it is reaped when
    // it ends.
    if (auto written = platform::write_all(input, script); !written) return fail(written.error());
  }
  auto status = wait_within(*client, setup_script_limit, stop);
  if (stop.stop_requested()) return fail(closing_message);
  if (!status) return fail("the database did not answer the set-up script in time");
  if (!status->success()) {
    auto collected = platform::read_all_from_start(*errors);
    return fail(utf8_lossy(collected ? *collected : std::string()));
  }
  return {};
}

namespace {

std::chrono::milliseconds grace_within(StopDeadline grace_until) {
  if (grace_until == StopDeadline::max()) return grace_after_shutdown;
  return std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(
                        grace_until - std::chrono::steady_clock::now()),
                    std::chrono::milliseconds(1s), grace_after_shutdown);
}

}  // namespace

void shut_down_through_tool(const std::filesystem::path& mariadb_dir, std::uint16_t port,
                            std::string_view root_password, platform::ChildProcess& server,
                            const std::stop_token& stop, StopDeadline grace_until) {
  const auto grace = grace_within(grace_until);
  const auto until = std::chrono::steady_clock::now() + grace;
  auto tool = start_shutdown_tool(mariadb_dir, std::to_string(port), root_password);
  if (!tool) {
    end_child(server, std::chrono::milliseconds(0), stop);
    return;
  }
  // The tool asks the server to shut down and then waits, looking once a
  // second, until it has gone: it takes as long as the clean shutdown, and
  // both get the stop's grace. The server's own end is seen at once, so a
  // clean shutdown costs what the server takes, not the tool's next look.
  const platform::UniqueFd server_end = server.end_descriptor();
  const platform::UniqueFd tool_end = tool->end_descriptor();
  const platform::StopWake wake{stop};
  (void)platform::wait_readable({server_end.get(), tool_end.get()}, wake, grace);
  if (ended(server.try_wait())) {
    kill_and_wait(*tool);  // still looking for the pid file
    return;
  }
  auto status = tool->try_wait();
  if (!ended(status)) {
    // Neither within the grace: a server that hangs never answers the tool.
    kill_and_wait(*tool);
    end_child(server, std::chrono::milliseconds(0), stop);
    return;
  }
  const bool asked = (*status)->success();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      until - std::chrono::steady_clock::now());
  end_child(server, asked ? std::max(left, std::chrono::milliseconds(0))
                          : std::chrono::milliseconds(0),
            stop);
}

void stop_database_server(const std::filesystem::path& mariadb_dir, std::uint16_t port,
                          std::string_view root_password, platform::ChildProcess& server,
                          const std::stop_token& stop, StopDeadline grace_until) {
  // Where the platform has a request to end that the server acts on, it is
  // the server's own clean shutdown, the one the tool would ask for, at the
  // cost of a signal rather than a new process, a connection and a login.
  // The server gets the grace it would get after the tool's request, then
  // it is forced. A request that cannot be sent leaves the tool's way.
  if (stop.stop_requested()) {
    kill_and_wait(server);
    return;
  }
  const auto grace = grace_within(grace_until);
  if (auto asked = platform::ask_to_end_cleanly(server); asked && *asked) {
    if (!ended(server.wait_for(grace, stop))) kill_and_wait(server);
    start_mark("database server ended");
    return;
  }
  shut_down_through_tool(mariadb_dir, port, root_password, server, stop, grace_until);
}

void stop_engine(platform::ChildProcess& engine) {
  kill_and_wait(engine);
  start_mark("engine ended");
}

}  // namespace zv::local
