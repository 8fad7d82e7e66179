/*
 * Connects to the books database that the DB_ environment variables name, runs SQL on it and turns
 * client errors into failed results carrying the library's message. Recording a start goes through
 * the same connecting code, then creates its table if needed, adds a row and counts the rows, so
 * the count includes the present start. An empty DB_HOST means there is no database: both entry
 * points then succeed with an empty value, which callers must tell apart from a live connection.
 */
#include "books_database.hpp"

#include <mysql.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace zv::demo {

namespace {

// An unset variable and an empty one look the same to callers.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

Status run(MYSQL* connection, const std::string& sql) { return run_sql(connection, sql); }

}  // namespace

void CloseConnection::operator()(MYSQL* connection) const { mysql_close(connection); }

// The length is passed along, so the SQL may contain zero bytes. After a SELECT the caller must
// still fetch the result before using the connection again.
Status run_sql(MYSQL* connection, const std::string& sql) {
  if (mysql_real_query(connection, sql.data(), sql.size()) != 0) return fail(mysql_error(connection));
  return {};
}

// Escaping can double every byte and adds a terminator, hence twice the size plus one; the resize
// then cuts the buffer to the length really written. O'Neil becomes 'O\'Neil', quotes included.
// The connection is needed because escaping follows its character set.
std::string quoted(MYSQL* connection, const std::string& text) {
  std::string escaped(text.size() * 2 + 1, '\0');
  escaped.resize(mysql_real_escape_string(connection, escaped.data(), text.data(), text.size()));
  return "'" + escaped + "'";
}

Result<Connection> connect_books(int attempts) {
  const std::string host = env("DB_HOST");
  if (host.empty()) return Connection();
  const std::string port_text = env("DB_PORT"), user = env("DB_USER"),
                    password = env("DB_PASSWORD"), name = env("DB_NAME");
  // An empty or non-numeric port becomes 0, which makes the client library use its default port.
  const unsigned port = static_cast<unsigned>(std::strtoul(port_text.c_str(), nullptr, 10));

  Connection connection;
  std::string last_error;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // Every attempt starts with a fresh handle, and the options have to be set on it again before
    // connecting.
    connection.reset(mysql_init(nullptr));
    if (!connection) return fail("out of memory");
    unsigned timeout = 5;
    mysql_options(connection.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    if (mysql_real_connect(connection.get(), host.c_str(), user.c_str(), password.c_str(),
                           name.c_str(), port, nullptr, 0) != nullptr)
      break;
    last_error = mysql_error(connection.get());
    // Errors below 2000 come from the server (a refused login, a missing
    // database): trying again would not help.
    const bool server_refused = mysql_errno(connection.get()) < 2000;
    // The error text and number are read before this, as they belong to the handle being closed.
    // The empty connection also tells the code after the loop that no attempt succeeded.
    connection.reset();
    if (server_refused) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  if (!connection) return fail("could not reach the books database: " + last_error);
  if (mysql_set_character_set(connection.get(), "utf8mb4") != 0) return fail(mysql_error(connection.get()));
  return connection;
}

Result<DatabaseProof> record_start(const std::string& version) {
  const std::string host = env("DB_HOST");
  if (host.empty()) return DatabaseProof{};
  const std::string port_text = env("DB_PORT"), user = env("DB_USER"), name = env("DB_NAME");
  // The server was waited for before the engine started; a few tries cover
  // a server that accepts connections before it accepts logins.
  auto connected = connect_books(20);
  if (!connected) return fail(connected.error());
  // This cannot be the empty connection, since an empty DB_HOST has already returned above.
  Connection connection = std::move(*connected);

  std::string escaped(version.size() * 2 + 1, '\0');
  escaped.resize(mysql_real_escape_string(connection.get(), escaped.data(), version.data(),
                                          version.size()));
  if (auto made = run(connection.get(),
                      "CREATE TABLE IF NOT EXISTS demo_engine_starts ("
                      "id INT AUTO_INCREMENT PRIMARY KEY, "
                      "started_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, "
                      "version VARCHAR(64) NOT NULL)");
      !made)
    return fail(made.error());
  if (auto inserted = run(connection.get(),
                          "INSERT INTO demo_engine_starts (version) VALUES ('" + escaped + "')");
      !inserted)
    return fail(inserted.error());
  if (auto counted = run(connection.get(), "SELECT COUNT(*) FROM demo_engine_starts"); !counted)
    return fail(counted.error());
  MYSQL_RES* result = mysql_store_result(connection.get());
  if (result == nullptr) return fail(mysql_error(connection.get()));
  MYSQL_ROW row = mysql_fetch_row(result);
  // The number is converted before the result is freed, because the row points into the result's
  // memory.
  long long starts = row && row[0] ? std::atoll(row[0]) : 0;
  mysql_free_result(result);
  return DatabaseProof{name + " on " + host + ":" + port_text + " as " + user, starts};
}

}  // namespace zv::demo
