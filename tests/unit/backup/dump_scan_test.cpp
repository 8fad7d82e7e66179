#include <gtest/gtest.h>

#include "backup/dump_scan.hpp"

namespace zv::backup {
namespace {

// The shape of the dump tool's output, with the values that could fool a
// reader: quotes, escaped quotes, parentheses and line feeds inside strings.
const std::string dump =
    "-- MariaDB dump 10.19  Distrib 10.11.19-MariaDB, for debian-linux-gnu (x86_64)\n"
    "--\n"
    "-- Host: 127.0.0.1    Database: zentavo\n"
    "-- ------------------------------------------------------\n"
    "-- Server version\t10.11.19-MariaDB-0+deb12u1\n"
    "\n"
    "DROP TABLE IF EXISTS `demo_bills`;\n"
    "CREATE TABLE `demo_bills` (\n"
    "  `number` bigint(20) NOT NULL AUTO_INCREMENT,\n"
    "  `party` varchar(200) NOT NULL\n"
    ") ENGINE=InnoDB;\n"
    "INSERT INTO `demo_bills` VALUES (1,'Sharma (Old) Store'),(2,'it\\'s \\\\ (x'),"
    "(3,'a),(b'),(4,'two''quotes');\n"
    "INSERT INTO `demo_bills` VALUES (5,'line\\nfeed');\n"
    "CREATE TABLE `empty``one` (\n  `x` int\n);\n"
    "CREATE TABLE `starts` (`n` int);\n"
    "INSERT INTO `starts` VALUES\n(1),\n(2),\n(3);\n"
    "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n"
    "\n"
    "-- Dump completed on 2026-12-15  4:26:07\n";

TEST(DumpScanner, CountsRowsTablesAndTheEndInPiecesOfAnySize) {
  for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, dump.size()}) {
    DumpScanner scanner;
    for (std::size_t i = 0; i < dump.size(); i += piece)
      scanner.feed(std::string_view(dump).substr(i, piece));
    const std::vector<TableRows> expected{{"demo_bills", 5}, {"empty`one", 0}, {"starts", 3}};
    EXPECT_EQ(scanner.tables(), expected) << piece;
    EXPECT_EQ(scanner.server_version(), "10.11.19-MariaDB-0+deb12u1");
    EXPECT_TRUE(scanner.complete());
  }
}

TEST(DumpScanner, ADumpCutShortIsNotComplete) {
  const auto marker = dump.find("-- Dump completed");
  for (std::size_t cut : {dump.find("INSERT INTO `starts`") + 30, marker, marker + 5}) {
    DumpScanner scanner;
    scanner.feed(dump.substr(0, cut));
    EXPECT_FALSE(scanner.complete()) << cut;
  }
  // Without its last line feed the marker still counts.
  DumpScanner scanner;
  scanner.feed(dump.substr(0, dump.size() - 1));
  EXPECT_TRUE(scanner.complete());
  // Something after the marker: not a dump the tool finished.
  scanner.feed("\nINSERT INTO `starts` VALUES (4);\n");
  EXPECT_FALSE(scanner.complete());
}

}  // namespace
}  // namespace zv::backup
