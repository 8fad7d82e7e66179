#pragma once
// The private MariaDB server: made on the first start, started and waited
// for on every start, and shut down at the stop. Everything here blocks; it
// runs on the local-mode start thread and, for the shutdown, on the thread
// that stops the runtime.

#include <cstdint>
#include <atomic>
#include <filesystem>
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

// Makes the database on the first start (and then runs the first-start
// script), puts away a server an earlier run left behind, writes
// mariadb.cnf, starts the server and waits until it listens. The message is
// the one the start fails with; nothing is left running after a failure.
// A stop request (the program closing) ends the wait for the server early;
// the start then fails and leaves nothing running.
Result<RunningDatabase> start_database(const RuntimeLayout& layout,
                                       const std::filesystem::path& local_data,
                                       const SecretPairs& secrets,
                                       const std::atomic<bool>* stop_requested = nullptr);

// Asks the server on 127.0.0.1 at that port to shut down, as root, and waits
// for the tool (no limit of its own). True only when the tool ran and ended
// with exit code 0.
bool admin_shutdown(const std::filesystem::path& mariadb_dir, std::string_view port_text,
                    std::string_view root_password);

// Runs the script as root through the command-line client. The message is
// the client's error output, or the system's error text.
Status run_setup_sql(const std::filesystem::path& mariadb_dir, std::uint16_t port,
                     std::string_view root_password, std::string_view script);

// A clean shutdown request first, forced termination only when that fails;
// then waits, without a limit, for the server to end.
void stop_database_server(const std::filesystem::path& mariadb_dir, std::uint16_t port,
                          std::string_view root_password, platform::ChildProcess& server);

}  // namespace zv::local
