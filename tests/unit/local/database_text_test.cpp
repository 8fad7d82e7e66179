/*
 * Checks the texts that set up the local database server: its option file, the port read back from
 * such a file, and the SQL that sets accounts and passwords. The tests compare strings alone and
 * start no server, so a changed line or order in the expected texts has to be made here too.
 */
#include <gtest/gtest.h>

#include "local/database_config.hpp"
#include "local/setup_sql.hpp"

namespace zv::local {
namespace {

TEST(MariadbCnf, TwelveLinesThenThePlatformLines) {
  ServerSettings settings{
      .basedir = "C:\\Program Files\\Zentavo\\local-runtime\\mariadb",
      .datadir = "/home/shop/.local/share/com.velmorant.zentavo/local/database",
      .port = 40123,
      .log_error = "/data/local/database.log",
      .pid_file = "/data/local/database.pid",
      .platform_lines = {"socket=\"/data/local/mariadb.sock\"", "user=root"},
  };
  // Paths are written with forward slashes because a backslash starts an escape in an option file:
  // in C:\Users\shop the \s would be read as a space.
  EXPECT_EQ(mariadb_cnf_text(settings),
            "[mariadbd]\n"
            "basedir=\"C:/Program Files/Zentavo/local-runtime/mariadb\"\n"
            "datadir=\"/home/shop/.local/share/com.velmorant.zentavo/local/database\"\n"
            "port=40123\n"
            "bind-address=127.0.0.1\n"
            "skip-name-resolve\n"
            "log-error=\"/data/local/database.log\"\n"
            "pid-file=\"/data/local/database.pid\"\n"
            "character-set-server=utf8mb4\n"
            "collation-server=utf8mb4_general_ci\n"
            "sql_mode=\"\"\n"
            "innodb_buffer_pool_size=128M\n"
            "socket=\"/data/local/mariadb.sock\"\n"
            "user=root\n");
  settings.platform_lines.clear();
  EXPECT_TRUE(mariadb_cnf_text(settings).ends_with("innodb_buffer_pool_size=128M\n"));
  // The server's own temporary folder comes before the platform's lines.
  settings.tmpdir = "C:\\Users\\shop\\local\\database.tmp";
  settings.platform_lines = {"user=root"};
  EXPECT_TRUE(mariadb_cnf_text(settings).ends_with(
      "innodb_buffer_pool_size=128M\ntmpdir=\"C:/Users/shop/local/database.tmp\"\nuser=root\n"));
}

TEST(MariadbCnf, PortOfALeftOverFile) {
  // Only a lower-case port= at the start of a line counts, and the first one wins. Blanks, quotes
  // and the carriage return around the value are dropped, and an empty result stands for no port.
  const std::pair<const char*, const char*> cases[] = {
      {"[mariadbd]\nbasedir=\"x\"\nport=40123\nbind-address=127.0.0.1\n", "40123"},
      {"port=\"40123\"\n", "40123"},
      {"port=  \"\"40123\" \r\n", "40123"},
      {"port=1\nport=2\n", "1"},
      {"[mariadbd]\r\nport=3306\r\n", "3306"},
      {"[mariadbd]\nbasedir=\"x\"\n", ""},
      {" port=1\nPORT=2\n", ""},
      {"", ""},
      {"port=", ""},
  };
  for (auto [text, port] : cases) EXPECT_EQ(port_text_from_cnf(text), port) << text;
}

TEST(SetupSql, FirstStartScriptWithGeneratedPasswords) {
  const std::string root = "0123456789abcdef0123456789abcdef0123456789abcdef";
  const std::string engine = "fedcba9876543210fedcba9876543210fedcba9876543210";
  // Only root@localhost must exist; IF EXISTS keeps the script going where the other two are
  // absent. SHUTDOWN is a global privilege, hence *.* and a grant of its own.
  EXPECT_EQ(first_start_script(root, engine),
            "ALTER USER 'root'@'localhost' IDENTIFIED BY '" + root + "';\n" +
                "ALTER USER IF EXISTS 'root'@'127.0.0.1' IDENTIFIED BY '" + root + "';\n" +
                "ALTER USER IF EXISTS 'root'@'::1' IDENTIFIED BY '" + root + "';\n" +
                "CREATE DATABASE IF NOT EXISTS zentavo CHARACTER SET utf8mb4 COLLATE "
                "utf8mb4_general_ci;\n" +
                "CREATE USER IF NOT EXISTS 'engine'@'127.0.0.1' IDENTIFIED BY '" + engine +
                "';\n" +
                "GRANT ALL ON zentavo.* TO 'engine'@'127.0.0.1';\n" +
                "GRANT SHUTDOWN ON *.* TO 'engine'@'127.0.0.1';\n");
}

TEST(SetupSql, QuotesCannotEndALiteral) {
  EXPECT_EQ(sql_string("abc"), "'abc'");
  EXPECT_EQ(sql_string(""), "''");
  EXPECT_EQ(sql_string("x'; DROP DATABASE zentavo; --"), "'x\\'; DROP DATABASE zentavo; --'");
  // The input a\'b needs its backslash doubled as well. With only the quote escaped it would
  // become a\\'b, where the two backslashes pair up and the quote ends the literal.
  EXPECT_EQ(sql_string("a\\'b"), "'a\\\\\\'b'");
  EXPECT_NE(first_start_script("r'", "e").find("IDENTIFIED BY 'r\\'';"), std::string::npos);
}

TEST(SetupSql, BootstrapGivesEveryRootAccountThePassword) {
  const std::string sql = bootstrap_root_password_sql("pw");
  // Must come first: a server running without its grant tables refuses ALTER USER until this
  // statement loads them.
  EXPECT_TRUE(sql.starts_with("FLUSH PRIVILEGES;\n"));
  for (const char* host : {"'localhost'", "'127.0.0.1'", "'::1'"})
    EXPECT_NE(sql.find(std::string("'root'@") + host + " IDENTIFIED BY 'pw';"), std::string::npos)
        << host;
  // The machine's own host name is known only when the script runs, so the server has to quote it
  // itself.
  EXPECT_NE(sql.find("QUOTE(@current_hostname)"), std::string::npos);
}

}  // namespace
}  // namespace zv::local
