#pragma once
// The SQL the shell gives the private server: the first-start script, and
// the statements that give root its password while the database is made.

#include <string>
#include <string_view>

namespace zv::local {

// A string literal for MariaDB: in single quotes, with backslashes and
// single quotes escaped. Generated secrets are hexadecimal digits and come
// out exactly as they stand; a value changed on disk cannot break out.
std::string sql_string(std::string_view text);

// The seven statements run once, right after the database was made: root's
// password for each of its hosts, the "zentavo" database, and the engine's
// account with its grants. Each statement ends with a line feed.
std::string first_start_script(std::string_view root_password, std::string_view engine_password);

// Run by the set-up tool itself, before the server ever listens, so root
// never accepts an empty password: the password for every root account the
// tool makes (localhost, 127.0.0.1, ::1 and this computer's name).
std::string bootstrap_root_password_sql(std::string_view root_password);

}  // namespace zv::local
