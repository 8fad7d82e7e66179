#pragma once
// The demo engine's proof that its database account works: at start it
// connects with the DB_* variables, creates its table when missing and
// counts its own starts in it.

#include <memory>
#include <string>

#include "common/result.hpp"

struct st_mysql;

namespace zv::demo {

struct CloseConnection {
  void operator()(st_mysql* connection) const;
};
using Connection = std::unique_ptr<st_mysql, CloseConnection>;

// A connection to the books database with the DB_* variables, trying a few
// times (the server may take logins a moment after it takes connections).
// An empty connection when nothing is configured (no DB_HOST).
Result<Connection> connect_books(int attempts);

// The text as a quoted SQL string literal for this connection.
std::string quoted(st_mysql* connection, const std::string& text);

// Runs one statement.
Status run_sql(st_mysql* connection, const std::string& sql);

struct DatabaseProof {
  std::string where;  // "zentavo on 127.0.0.1:3306 as engine"
  long long starts = 0;
};

// Nothing configured (no DB_HOST): an empty where and no starts.
Result<DatabaseProof> record_start(const std::string& version);

}  // namespace zv::demo
