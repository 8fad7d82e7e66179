/*
 * Feeds dump text to DumpRules and checks which texts pass and with what sentence the others are
 * refused. One sample dump, full of misleading strings and comments, must pass whole and in small
 * pieces. The refusal test puts one foreign line at a time into that same dump, so the added text
 * alone can cause the refusal. The last test sets tight limits on a line and on the whole text.
 */
#include <gtest/gtest.h>

#include "backup/dump_rules.hpp"

namespace zv::backup {
namespace {

// The dump tool's shapes, with the values that could fool a reader:
// delimiters, comment openers and quotes inside strings, names and comments.
const std::string dump =
    "/*M!999999\\- enable the sandbox mode */ \n"
    "-- MariaDB dump 10.19  Distrib 10.11.19-MariaDB\n"
    "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;\n"
    "/*!40101 SET NAMES utf8mb4 */;\n"
    "/*!40103 SET TIME_ZONE='+00:00' */;\n"
    "/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;\n"
    "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;\n"
    "DROP TABLE IF EXISTS `bills`;\n"
    "CREATE TABLE `bills` (\n  `n` int(11) NOT NULL COMMENT 'a; GRANT ALL',\n"
    "  `party` varchar(200)\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n"
    "LOCK TABLES `bills` WRITE;\n"
    "/*!40000 ALTER TABLE `bills` DISABLE KEYS */;\n"
    "INSERT INTO `bills` VALUES (1,'it\\'s; \\\\'),(2,'two''quotes; /* -- '),\n"
    "(3,'line\nfeed; \\\\! touch x'),(4,\"dq; ' \"),(5,'#not a comment');\n"
    "/*!40000 ALTER TABLE `bills` ENABLE KEYS */;\n"
    "UNLOCK TABLES;\n"
    "DELIMITER ;;\n"
    "/*!50003 CREATE*/ /*!50017 DEFINER=`engine`@`127.0.0.1`*/ /*!50003 TRIGGER zentavo.t "
    "BEFORE INSERT ON `bills` FOR EACH ROW BEGIN SET NEW.party = 'x;'; END */;;\n"
    "DELIMITER ;\n"
    "/*!50003 DROP PROCEDURE IF EXISTS `p` */;\n"
    "/*!50003 SET sql_mode = 'STRICT_TRANS_TABLES,NO_ENGINE_SUBSTITUTION' */ ;\n"
    "ALTER DATABASE `zentavo` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci ;\n"
    "DELIMITER ;;\n"
    "CREATE DEFINER=`engine`@`127.0.0.1` PROCEDURE `p`()\nBEGIN\n  SELECT 1;\n"
    "  DELETE FROM bills;\nEND ;;\nDELIMITER ;\n"
    "/*!50001 CREATE ALGORITHM=UNDEFINED */\n"
    "/*!50013 DEFINER=`engine`@`127.0.0.1` SQL SECURITY DEFINER */\n"
    "/*!50001 VIEW `v` AS select `bills`.`n` AS `n` from `bills` */;\n"
    "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n"
    "-- Dump completed on 2026-12-15  4:26:07\n";

// Returns the refusal, empty when the text is accepted; a `piece` of 0 feeds everything at once.
// finish() must follow the last piece, since a quote left open or missing text shows only when
// nothing more can come.
std::string judged(const std::string& text, std::size_t piece = 0) {
  DumpRules rules;
  if (piece == 0) piece = text.size();
  for (std::size_t i = 0; i < text.size(); i += piece)
    rules.feed(std::string_view(text).substr(i, piece));
  rules.finish();
  return rules.refusal();
}

TEST(DumpRules, TakesTheDumpToolsStatementsInPiecesOfAnySize) {
  // Pieces of one byte split every delimiter, escape and comment opener, so the verdict must not
  // depend on seeing two characters in the same call.
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{64}, std::size_t{0}})
    EXPECT_EQ(judged(dump, piece), "") << piece;
  // Written on Windows, each line ending in a carriage return.
  std::string crlf;
  // The line feed inside row 3's value changes too, so a carriage return is also met within a
  // quoted string.
  for (char c : dump) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(judged(crlf), "");
}

TEST(DumpRules, RefusesAnythingElseWithWhereAndWhy) {
  const std::string after = "UNLOCK TABLES;\n";
  // The place decides, not the word: GRANT ALL passes inside the sample's quoted column COMMENT,
  // but is refused as a statement and inside a version comment, whose content the server runs.
  struct Case {
    const char* added;
    const char* refusal;
  } cases[] = {
      {"\\! rm -rf ~\n", "line 20 holds a command for the database client (\\!)"},
      {"system rm x;\n", "line 20 holds a statement that no backup of the books holds"},
      {"SELECT 1 INTO DUMPFILE '/tmp/x';\n", "line 20 reads or writes a file of the computer (DUMPFILE)"},
      {"GRANT ALL ON *.* TO 'engine'@'127.0.0.1';\n", "line 20 holds a statement that no backup"},
      {"/*!GRANT ALL ON *.* TO x */;\n", "line 20 holds a statement that no backup"},
      {"/*M!100100 SHUTDOWN */;\n", "line 20 holds a statement that no backup"},
      {"/*!40101 SET NAMES utf8mb4 /* x */ */;\n", "line 20 holds a comment inside a version comment"},
      {"SET @@GLOBAL.general_log = 1;\n", "line 20 sets @@GLOBAL.GENERAL_LOG"},
      {"SET NAMES gbk;\n", "line 20 sets a character set"},
      {"SET @x = 'NO_BACKSLASH_ESCAPES';\n", "line 20 sets the variable @X"},
      {"SET SQL_MODE = 'ANSI';\n", "sets the mode ANSI"},
      {"INSERT INTO `mysql`.`user` VALUES (1);\n", "line 20 writes into another database"},
      {"CREATE TABLE `other`.`t` (`x` int);\n", "makes an object of another database"},
      {"CREATE DEFINER=`root`@`localhost` VIEW `v2` AS SELECT 1;\n",
       "acts as the database account root@localhost"},
      {"DELIMITER //\n", "line 20 sets an unusual statement delimiter"},
      {"DROP DATABASE `zentavo`;\n", "removes something no backup of the books removes"},
      {"ALTER DATABASE `other` CHARACTER SET latin1;\n", "changes another database"},
      {"INSERT INTO `bills` VALUES (1,'open\n", "ends inside a quoted value"},
      // What a reader that missed a string's end would run.
      {"INSERT INTO `bills` VALUES ('\\\\');GRANT ALL ON *.* TO x;\n", "line 20 holds a statement"},
  };
  for (const auto& c : cases) {
    std::string text = dump;
    // After the unclosed 'open the sample has four more single quotes, which leaves an odd number,
    // so the text ends inside a string.
    text.insert(text.find(after) + after.size(), c.added);
    EXPECT_NE(judged(text).find(c.refusal), std::string::npos) << c.added << ": " << judged(text);
  }
  // The zero byte's case, whose text a C string cannot carry.
  std::string text = dump;
  text.insert(text.find(after) + after.size(), std::string("INSERT INTO `bills` VALUES ('a\0b');\n", 37));
  EXPECT_NE(judged(text).find("holds a zero byte"), std::string::npos) << judged(text);
}

TEST(DumpRules, BoundsTheLineAndTheWholeText) {
  // These 229 bytes hold no line feed and finish() is not called: the limit of 100 must act while
  // the line is still growing.
  DumpRules lines(DumpLimits{.line_bytes = 100});
  lines.feed("INSERT INTO `bills` VALUES ('" + std::string(200, 'x'));
  EXPECT_NE(lines.refusal().find("line 1 is longer than"), std::string::npos) << lines.refusal();
  DumpRules whole(DumpLimits{.text_bytes = dump.size() - 1});
  whole.feed(dump);
  EXPECT_EQ(whole.refusal(), "it holds more text than its manifest says");
  // One byte too few looks like a pause between pieces until finish() is called, while one byte
  // too many is refused in feed() already.
  DumpRules shorter(DumpLimits{.text_bytes = dump.size() + 1});
  shorter.feed(dump);
  shorter.finish();
  EXPECT_EQ(shorter.refusal(), "it holds less text than its manifest says");
}

}  // namespace
}  // namespace zv::backup
