#include "local/setup_sql.hpp"

namespace zv::local {

std::string sql_string(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

std::string first_start_script(std::string_view root_password, std::string_view engine_password) {
  const std::string root = sql_string(root_password);
  const std::string engine = sql_string(engine_password);
  return "ALTER USER 'root'@'localhost' IDENTIFIED BY " + root + ";\n" +
         "ALTER USER IF EXISTS 'root'@'127.0.0.1' IDENTIFIED BY " + root + ";\n" +
         "ALTER USER IF EXISTS 'root'@'::1' IDENTIFIED BY " + root + ";\n" +
         "CREATE DATABASE IF NOT EXISTS zentavo CHARACTER SET utf8mb4 COLLATE "
         "utf8mb4_general_ci;\n" +
         "CREATE USER IF NOT EXISTS 'engine'@'127.0.0.1' IDENTIFIED BY " + engine + ";\n" +
         "GRANT ALL ON zentavo.* TO 'engine'@'127.0.0.1';\n" +
         "GRANT SHUTDOWN ON *.* TO 'engine'@'127.0.0.1';\n";
}

std::string bootstrap_root_password_sql(std::string_view root_password) {
  const std::string root = sql_string(root_password);
  // The tool runs the server in bootstrap mode without its account tables
  // loaded; FLUSH PRIVILEGES loads them so ALTER USER can run.
  // @current_hostname is the tool's own variable for the account it makes
  // under this computer's name.
  return "FLUSH PRIVILEGES;\n"
         "ALTER USER 'root'@'localhost' IDENTIFIED BY " + root + ";\n" +
         "ALTER USER IF EXISTS 'root'@'127.0.0.1' IDENTIFIED BY " + root + ";\n" +
         "ALTER USER IF EXISTS 'root'@'::1' IDENTIFIED BY " + root + ";\n" +
         "EXECUTE IMMEDIATE CONCAT('ALTER USER IF EXISTS ''root''@', QUOTE(@current_hostname), "
         "' IDENTIFIED BY ', QUOTE(" + root + "));\n";
}

}  // namespace zv::local
