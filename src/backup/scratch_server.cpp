#include "backup/scratch_server.hpp"

#include <chrono>
#include <system_error>

#include "platform/fs/file_flush.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "local/database_config.hpp"
#include "local/database_install.hpp"
#include "local/database_server.hpp"
#include "local/runtime_layout.hpp"
#include "local/setup_sql.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/file_ops.hpp"
#include "platform/fs/private_dir.hpp"
#include "platform/net/loopback.hpp"
#include "platform/process/readiness.hpp"

namespace zv::backup {

namespace {

using namespace std::chrono_literals;

constexpr unsigned server_ready_seconds = 60;
constexpr auto install_limit = std::chrono::minutes(10);
constexpr auto query_limit = std::chrono::minutes(10);

// Used where a child has to go whatever happens, so both results are ignored and the wait ends
// after five seconds.
void kill_and_wait(platform::ChildProcess& child) {
  (void)child.terminate();
  (void)child.wait_for(5s);
}

// A backtick inside a name is doubled so that it cannot end the quoting early: a`b becomes `a``b`.
std::string quoted_name(std::string_view name) {
  std::string text = "`";
  for (char c : name) {
    text += c;
    if (c == '`') text += '`';
  }
  return text + "`";
}

// The longest statement a backup may hold (see DumpLimits::line_bytes), for
// the client and the scratch server alike.
constexpr const char* packet_bound = "67108864";

// The client as an account on the port, its input from a pipe, its output
// and errors into memory files read once it has ended.
struct Client {
  platform::ChildProcess process;
  platform::UniqueFd output, errors;
};

Result<Client> start_client(const std::filesystem::path& mariadb_dir, std::uint16_t port,
                            std::string_view user, std::string_view password,
                            std::vector<std::string> extra) {
  auto output = platform::memory_file("zentavo-restore-output", "");
  auto errors = platform::memory_file("zentavo-restore-errors", "");
  if (!output || !errors) return fail(!output ? output.error() : errors.error());
  std::vector<std::string> arguments{"--no-defaults", "--host=127.0.0.1",
                                     "--port=" + std::to_string(port),
                                     "--user=" + std::string(user),
                                     "--default-character-set=utf8mb4"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  auto process = platform::ChildProcess::spawn({
      .program = local::mariadb_program(mariadb_dir, "mariadb"),
      .arguments = std::move(arguments),
      .environment = {{"MYSQL_PWD", std::string(password)}},
      .stdin_from = platform::Input::Pipe,
      .stdout_to = platform::Output::file(*output),
      .stderr_to = platform::Output::file(*errors),
      .end_with_parent = true,
  });
  if (!process) return fail(process.error());
  return Client{std::move(*process), std::move(*output), std::move(*errors)};
}

// The client's last error as a sentence for the owner: the client prints
// the failed statement and "ERROR 1064 (42000) at line 12: …".
std::string client_failure(std::string_view said) {
  said = trim(said);
  const auto error_at = said.rfind("ERROR ");
  const std::string_view last = error_at == std::string_view::npos ? said : said.substr(error_at);
  const auto has = [&](std::string_view what) { return last.find(what) != std::string_view::npos; };
  if (has("ERROR 2013") || has("ERROR 2006") || has("ERROR 2002") || has("ERROR 2003"))
    return "the database stopped answering";
  if (has("ERROR 1045")) return "the database refused Zentavo's account";
  if (last.starts_with("ERROR ")) {
    const auto colon = last.find(": ");
    const auto at_line = last.find(" at line ");
    std::string where = at_line != std::string_view::npos && at_line < colon
                            ? " at" + std::string(last.substr(at_line, colon - at_line))
                            : std::string();
    const std::string why = colon == std::string_view::npos
                                ? std::string()
                                : " (" + std::string(trim(last.substr(colon + 2))) + ")";
    return "the database refused a statement of the backup" + where + why;
  }
  if (last.empty()) return "the database client ended without saying why";
  return std::string(last);
}

// Waits for the client within the limit; its error as the failure.
Status finish_client(Client& client, const std::stop_token& stop) {
  auto status = client.process.wait_for(query_limit, stop);
  if (!status || !status->has_value()) {
    kill_and_wait(client.process);
    return fail(stop.stop_requested() ? "Zentavo is closing."
                                      : "The database did not answer in time.");
  }
  if (!(*status)->success()) {
    auto said = platform::read_all_from_start(client.errors);
    return fail(client_failure(utf8_lossy(said ? *said : std::string())));
  }
  return {};
}

}  // namespace

// Puts the server's own files beside the data folder, not inside it: "database.restore-new" with
// kind "cnf" gives "database.restore-new.cnf". Removing the folder therefore does not remove them.
std::filesystem::path scratch_file(const std::filesystem::path& datadir, std::string_view kind) {
  return datadir.parent_path() / (datadir.filename().string() + "." + std::string(kind));
}

Result<platform::ChildProcess> start_server(const std::filesystem::path& mariadb_dir,
                                            const std::filesystem::path& datadir,
                                            const std::filesystem::path& cnf,
                                            const std::filesystem::path& log,
                                            const std::filesystem::path& pid_file,
                                            std::uint16_t port, const std::stop_token& stop,
                                            std::vector<std::string> extra_lines) {
  // The platform's own lines, with a socket of this server's own that fits
  // whatever the folder's length, then the caller's.
  auto lines = local::platform_server_lines(datadir);
  if (!lines) return fail(lines.error());
  lines->insert(lines->end(), extra_lines.begin(), extra_lines.end());
  const auto tmpdir = scratch_file(datadir, "tmp");
  if (auto made = platform::create_private_folder_path(tmpdir); !made) return fail(made.error());
  const std::string text = local::mariadb_cnf_text({.basedir = mariadb_dir,
                                                    .datadir = datadir,
                                                    .port = port,
                                                    .log_error = log,
                                                    .pid_file = pid_file,
                                                    .tmpdir = tmpdir,
                                                    .platform_lines = std::move(*lines)});
  if (auto written = platform::write_file_atomic(cnf, text, 0600); !written)
    return fail(written.error());
  if (auto made = platform::open_for_output(log, /*append=*/true, 0600); !made)
    return fail(made.error());
  platform::SpawnOptions options{
      .program = local::mariadb_program(mariadb_dir, "mariadbd"),
      .arguments = {"--defaults-file=" + cnf.string()},
      .environment = local::private_files_environment(),
      .stdin_from = platform::Input::Null,
      .end_with_parent = true,
      // Early in its start a server may not act on the request to end that
      // the program's death sends, and would outlive the program.
      .killed_with_parent_while_starting = true,
      .private_files = true,
  };
  auto notice = platform::ReadinessNotice::create();
  if (notice) options.environment.push_back(notice->environment());
  auto server = platform::ChildProcess::spawn(options);
  if (!server) return fail("could not start the database: " + server.error());
  const auto outcome = platform::wait_until_listening(port, server_ready_seconds, *server, stop,
                                                      notice ? &*notice : nullptr);
  if (outcome != platform::ReadyWait::Ready) {
    kill_and_wait(*server);
    // A scratch server's log goes with its folder: its own words travel in
    // the message instead of the name of a file that will be gone.
    if (log == scratch_file(datadir, "log")) {
      const std::string said = local::server_log_error(log);
      return fail(said.empty() ? "the database did not start and gave no reason"
                               : "the database did not start: " + said);
    }
    return fail("the database did not start — see " + log.string());
  }
  server->started();  // the request to end is its clean shutdown from now on
  return std::move(*server);
}

Result<ScratchServer> ScratchServer::create(const std::filesystem::path& mariadb_dir,
                                            const std::filesystem::path& datadir,
                                            const Accounts& accounts,
                                            const std::stop_token& stop) {
  auto log = platform::open_for_output(scratch_file(datadir, "install.log"));
  if (!log) return fail(log.error());
  // The tool's temporary files beside the folder, not in the system's
  // temporary folder: whatever a killed run leaves goes with the rest.
  const auto private_tmp = scratch_file(datadir, "install-tmp");
  (void)platform::remove_tree(private_tmp);
  if (auto made = platform::create_private_folder_path(private_tmp); !made)
    return fail(made.error());
  auto tool = local::start_install_tool(mariadb_dir, datadir, accounts.root_password,
                                        private_tmp, *log, *log);
  if (!tool) return fail("Zentavo could not make a database for the backup: " + tool.error());
  auto status = tool->wait_for(install_limit, stop);
  if (!status || !status->has_value()) {
    kill_and_wait(*tool);
    return fail("Zentavo could not make a database for the backup in time.");
  }
  if (!(*status)->success())
    return fail("Zentavo could not make a database for the backup — see " +
                scratch_file(datadir, "install.log").string());

  auto port = platform::free_local_port();
  if (!port) return fail(port.error());
  // The only folder the server reads or writes files in for a statement:
  // an empty one of its own, thrown away with the rest.
  const auto files = scratch_file(datadir, "files");
  (void)platform::remove_tree(files);
  if (auto made = platform::create_private_folder_path(files); !made) return fail(made.error());
  auto server = start_server(mariadb_dir, datadir, scratch_file(datadir, "cnf"),
                             scratch_file(datadir, "log"), scratch_file(datadir, "pid"), *port,
                             stop,
                             {"secure_file_priv=" + local::cnf_path_value(files), "local_infile=0",
                              std::string("max_allowed_packet=") + packet_bound});
  if (!server) return fail(server.error());
  ScratchServer scratch(mariadb_dir, datadir, accounts, *port, std::move(*server));
  // The installation's own accounts; the engine's may not shut the server
  // down while a backup goes in (given back once it is in, see load).
  const std::string script =
      local::first_start_script(accounts.root_password, accounts.engine_password) +
      "REVOKE SHUTDOWN ON *.* FROM 'engine'@'127.0.0.1';\n";
  if (auto ran = local::run_setup_sql(mariadb_dir, *port, accounts.root_password, script, stop);
      !ran)
    return fail("Zentavo could not prepare a database for the backup: " + ran.error());
  return scratch;
}

// Ends the server the hard way when shut_down was not reached, as after a failed load. After
// shut_down server_ is empty and nothing happens here.
ScratchServer::~ScratchServer() {
  if (server_) kill_and_wait(*server_);
}

Status ScratchServer::load(const std::filesystem::path& backup_file, const Manifest& manifest,
                           const std::stop_token& stop, const Progress& progress) {
  auto client = start_client(mariadb_dir_, port_, "engine", engine_password_,
                             {"--sandbox", "--local-infile=0",
                              std::string("--max-allowed-packet=") + packet_bound, "zentavo"});
  if (!client) return fail(client.error());
  Status fed;
  {
    platform::UniqueFd input = client->process.take_stdin();
    // Room for the text of a few pieces, so that the client never waits
    // while the next piece is decompressed.
    platform::widen_pipe(input, 1024 * 1024);
    // A stop ends the client, so that a write it no longer reads fails at
    // once instead of waiting on a full pipe.
    // (The callback only signals the child; nothing else touches it until
    // the callback is gone.)
    std::stop_callback on_stop(stop, [&] { (void)client->process.terminate(); });
    std::uint64_t bytes = 0;
    fed = read_backup_text(backup_file, manifest, stop, [&](std::string_view text) -> Status {
      bytes += text.size();
      if (progress) progress("restoring", bytes);
      return platform::write_all(input, text);
    });
  }  // the client sees the end of its input here
  auto finished = finish_client(*client, stop);
  if (!fed) {
    // A write the client no longer read ("Broken pipe") says only that it
    // ended: why it ended is what the owner is told.
    if (std::string(fed.error()).starts_with("This file is not a backup") || stop.stop_requested())
      return fail(fed.error());
    if (ended_meanwhile())
      return fail("The database made for the backup ended while the backup went in.");
    if (!finished)
      return fail("The backup could not be put into a new database: " + finished.error());
    return fail(fed.error());
  }
  if (!finished) {
    // A small backup may have gone into the pipe whole before the server
    // died: the client's failure is then the server's end, said as such.
    if (ended_meanwhile())
      return fail("The database made for the backup ended while the backup went in.");
    return fail("The backup could not be put into a new database: " + finished.error());
  }
  // The engine's account as the books have it.
  if (auto granted = local::run_setup_sql(mariadb_dir_, port_, root_password_,
                                          "GRANT SHUTDOWN ON *.* TO 'engine'@'127.0.0.1';\n", stop);
      !granted)
    return fail("The backup could not be put into a new database: " + granted.error());
  return {};
}

Result<std::vector<TableRows>> ScratchServer::count_rows(const std::vector<TableRows>& tables,
                                                         const std::stop_token& stop) {
  if (tables.empty()) return std::vector<TableRows>{};
  // As the engine's account too: a table of the backup may be a view that
  // calls its routines, which would otherwise run with root's rights.
  auto client = start_client(mariadb_dir_, port_, "engine", engine_password_,
                             {"--batch", "--skip-column-names", "zentavo"});
  if (!client) return fail(client.error());
  std::string sql;
  for (const auto& t : tables) sql += "SELECT COUNT(*) FROM " + quoted_name(t.table) + ";\n";
  {
    platform::UniqueFd input = client->process.take_stdin();
    if (auto written = platform::write_all(input, sql); !written) return fail(written.error());
  }
  if (auto finished = finish_client(*client, stop); !finished) return fail(finished.error());
  auto output = platform::read_all_from_start(client->output);
  if (!output) return fail(output.error());
  std::vector<TableRows> found;
  std::string_view text = *output;
  for (const auto& t : tables) {
    const auto end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    std::uint64_t rows = 0;
    for (char c : line) {
      if (c < '0' || c > '9') return fail("The database gave an unreadable row count.");
      rows = rows * 10 + std::uint64_t(c - '0');
    }
    if (line.empty()) return fail("The database gave no row count for " + t.table + ".");
    found.push_back({t.table, rows});
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return found;
}

bool ScratchServer::ended_meanwhile() {
  if (!server_) return true;
  // A client sees a killed server's connection close a moment before the
  // server's own end can be seen; a server that still runs is waited on no
  // longer than that (this is only reached once the client has failed).
  auto status = server_->wait_for(std::chrono::seconds(3));
  return status && status->has_value();
}

bool ScratchServer::running() {
  if (!server_) return false;
  auto status = server_->try_wait();
  return status && !status->has_value();
}

// Can be called again without harm, since server_ is empty after the first call. Success means
// that the process has ended; its exit status is not looked at.
Status ScratchServer::shut_down() {
  if (!server_) return {};
  local::stop_database_server(mariadb_dir_, port_, root_password_, *server_);
  auto status = server_->try_wait();
  server_.reset();
  if (!status || !status->has_value())
    return fail("The database made for the backup did not end.");
  return {};
}

// Compares by position and not by name, which fits because count_rows keeps the order it was
// given. A missing entry counts as zero rows, and only the first difference is reported, such as
// "entries: 9 rows where the backup has 10".
std::optional<std::string> count_mismatch(const std::vector<TableRows>& saved,
                                          const std::vector<TableRows>& found) {
  for (std::size_t i = 0; i < saved.size(); ++i) {
    const std::uint64_t rows = i < found.size() ? found[i].rows : 0;
    if (rows != saved[i].rows)
      return saved[i].table + ": " + std::to_string(rows) + " rows where the backup has " +
             std::to_string(saved[i].rows);
  }
  return std::nullopt;
}

void remove_scratch(const std::filesystem::path& datadir) {
  (void)platform::remove_tree(datadir);
  (void)platform::remove_tree(scratch_file(datadir, "tmp"));
  (void)platform::remove_tree(scratch_file(datadir, "files"));
  (void)platform::remove_tree(scratch_file(datadir, "install-tmp"));
  (void)platform::remove_file(scratch_file(datadir, "sql.gz"));
  for (const char* kind : {"cnf", "pid", "sock", "log", "install.log"})
    (void)platform::remove_file(scratch_file(datadir, kind));
}

}  // namespace zv::backup
