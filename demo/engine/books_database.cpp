#include "books_database.hpp"

#include <mysql.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace zv::demo {

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

struct CloseConnection {
  void operator()(MYSQL* connection) const { mysql_close(connection); }
};
using Connection = std::unique_ptr<MYSQL, CloseConnection>;

Status run(MYSQL* connection, const std::string& sql) {
  if (mysql_real_query(connection, sql.data(), sql.size()) != 0) return fail(mysql_error(connection));
  return {};
}

}  // namespace

Result<DatabaseProof> record_start(const std::string& version) {
  const std::string host = env("DB_HOST");
  if (host.empty()) return DatabaseProof{};
  const std::string port_text = env("DB_PORT"), user = env("DB_USER"),
                    password = env("DB_PASSWORD"), name = env("DB_NAME");
  const unsigned port = static_cast<unsigned>(std::strtoul(port_text.c_str(), nullptr, 10));

  Connection connection;
  std::string last_error;
  // The server was waited for before the engine started; a few tries cover
  // a server that accepts connections before it accepts logins.
  for (int attempt = 0; attempt < 20; ++attempt) {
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
    connection.reset();
    if (server_refused) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  if (!connection) return fail("could not reach the books database: " + last_error);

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
  long long starts = row && row[0] ? std::atoll(row[0]) : 0;
  mysql_free_result(result);
  return DatabaseProof{name + " on " + host + ":" + port_text + " as " + user, starts};
}

}  // namespace zv::demo
