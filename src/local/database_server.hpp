#pragma once
// The private MariaDB server: made on the first start, started and waited
// for on every start, and shut down at the stop. Everything here blocks; it
// runs on the local-mode start thread and, for the shutdown, on the thread
// that stops the runtime. Every wait is bounded.

#include <functional>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string_view>

#include "common/result.hpp"
#include "local/runtime_layout.hpp"
#include "local/secrets_file.hpp"
#include "platform/process/child_process.hpp"

namespace zv::local {

struct RunningDatabase {
  platform::ChildProcess server;
  std::uint16_t port = 0;
};

// How long the parts of a start took, for the start-up benchmark.
struct StartTimings {
  using Duration = std::chrono::steady_clock::duration;
  Duration install_tool{};     // the set-up tool, on a first start
  Duration setup_script{};     // the first-start script, on a first start
  Duration server_to_ready{};  // the server, from its start until it listens
  Duration engine_to_ready{};  // the engine, from its start until it listens
};

// Makes the database on the first start, all or nothing (the set-up tool
// and the first-start script work in a folder that becomes the database
// only once both succeeded), puts away a server an earlier run left behind,
// writes mariadb.cnf, starts the server and waits until it listens. The
// message is the one the start fails with; nothing is left running after a
// failure. A database folder without its "mysql" folder is never removed:
// the start stops with a message that names it. A stop request (the program
// closing) ends every wait at once; the start then fails with
// closing_message and leaves nothing of its own running: a set-up cut short
// is rolled back, so the next start sets up again, and a server of an
// earlier run that has not gone yet is left for the next start to put away.
// The server ends soon after the program, however it ends.
// on_setting_up, when given, is called before a new database is built.
Result<RunningDatabase> start_database(const RuntimeLayout& layout,
                                       const std::filesystem::path& local_data,
                                       const SecretPairs& secrets,
                                       const std::stop_token& stop = {},
                                       StartTimings* timings = nullptr,
                                       const std::function<void()>& on_setting_up = {});

// Starts the books' server again on its folder and on the port it had (the
// engine and the backups know it), after it ended while the program ran or
// was stopped for a restore, and waits until it listens. The message is the
// one a start would fail with; a stop request ends the wait at once and
// leaves nothing running.
Result<platform::ChildProcess> restart_database_server(const std::filesystem::path& mariadb_dir,
                                                       const std::filesystem::path& local_data,
                                                       std::uint16_t port,
                                                       const std::stop_token& stop = {});

// The server's own words for why it stopped: the last "[ERROR]" line of the
// end of its log, without its time stamp; empty when there is none.
std::string server_log_error(const std::filesystem::path& log);

// The message a start that was told to stop fails with.
inline constexpr const char* closing_message = "Zentavo is closing.";

// Asks the server on 127.0.0.1 at that port to shut down, as root, giving
// the tool a few seconds (less when a stop is requested meanwhile). True
// only when the tool ran and ended with exit code 0 within them.
bool admin_shutdown(const std::filesystem::path& mariadb_dir, std::string_view port_text,
                    std::string_view root_password, const std::stop_token& stop = {});

// Runs the script as root through the command-line client. The message is
// the client's error output, or the system's error text; a stop request
// ends the client and gives closing_message.
Status run_setup_sql(const std::filesystem::path& mariadb_dir, std::uint16_t port,
                     std::string_view root_password, std::string_view script,
                     const std::stop_token& stop = {});

// A clean shutdown, then forced termination if the server does not end
// within its grace. The request is the platform's own request to end where
// it has one the server acts on (SIGTERM on Linux); elsewhere the shutdown
// tool, after which the server gets a grace period, a request to end and,
// if it still runs, forced termination. Returns as soon as the server has
// ended, and within seconds even when the server hangs.
// A stop request cuts every wait short: the server is then forced at once.
// A grace_until earlier than the usual grace shortens it (to a second at
// least), so that work done before the stop (a backup at exit) comes out of
// the stop's bound rather than being added to it.
using StopDeadline = std::chrono::steady_clock::time_point;
void stop_database_server(const std::filesystem::path& mariadb_dir, std::uint16_t port,
                          std::string_view root_password, platform::ChildProcess& server,
                          const std::stop_token& stop = {},
                          StopDeadline grace_until = StopDeadline::max());

// The shutdown tool's way, which stop_database_server takes where the
// platform has no request to end that the server acts on: the tool's
// request, then the server and the tool share the grace (the tool waits
// until the server has gone), then forced termination.
void shut_down_through_tool(const std::filesystem::path& mariadb_dir, std::uint16_t port,
                            std::string_view root_password, platform::ChildProcess& server,
                            const std::stop_token& stop = {},
                            StopDeadline grace_until = StopDeadline::max());

// How long a server gets to end after the request to end, at most: the
// stop's bound, from which work before it is taken.
inline constexpr std::chrono::seconds server_stop_grace{10};

// Forced termination of the engine and a bounded wait for its end.
void stop_engine(platform::ChildProcess& engine);

}  // namespace zv::local
