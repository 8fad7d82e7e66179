/*
 * Checks the parts of the printer commands that need no spooler: the label shown for a printer,
 * the JSON list, the messages, the decoding of arguments and the registration in a command table.
 * Commands are called directly with parsed JSON, and failures are compared as full texts because
 * the reply carries them as they are.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "docrender/printer_commands.hpp"
#include "docrender/printer_list.hpp"
#include "docrender/raw_print.hpp"

namespace zv::docrender {
namespace {

using commands::Arguments;
using commands::Json;

// A comment made up of white space alone gives way to the printer's name. Any other comment is
// used as it stands, including the spaces around it.
TEST(PrinterLabel, CommentUnlessBlank) {
  struct Case {
    const char* comment;
    const char* label;
  };
  const Case cases[] = {
      {"", "Till"},
      {"   ", "Till"},
      {"\t \n", "Till"},
      {"Front desk", "Front desk"},
      {"  Front desk  ", "  Front desk  "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(printer_label({.name = "Till", .comment = c.comment, .status = 0}), c.label)
        << '"' << c.comment << '"';
}

// The dumped text is compared, not the parsed value, so a change in key order fails too. An empty
// list has to come out as an array.
TEST(PrinterList, EntriesAreObjectsWithTheirKeysInOrder) {
  const auto json = to_json({{"Till", "Front desk", true, PrinterState::Ready},
                             {"Kitchen", "Kitchen", false, PrinterState::Offline}});
  EXPECT_EQ(json.dump(),
            R"([{"name":"Till","label":"Front desk","is_default":true,"state":"ready"},)"
            R"({"name":"Kitchen","label":"Kitchen","is_default":false,"state":"offline"}])");
  EXPECT_EQ(to_json({}).dump(), "[]");
}

TEST(PrinterMessages, NotFoundNamesThePrinterInPlainQuotes) {
  EXPECT_EQ(printer_not_found("Back office"),
            "No printer called \"Back office\" is installed on this computer.");
}

// The printer and the job name may be absent or null, and data may be empty. The values 0 and 255
// are the ends of the accepted range.
TEST(PrintPdf, AlwaysDeclinesOnceItsArgumentsAreSound) {
  for (const char* ok : {R"({"data":[]})", R"({"printer":"Till","data":[37,80],"jobName":"Bill"})",
                         R"({"printer":null,"data":[0,255],"jobName":null})"}) {
    auto reply = print_pdf_command(Arguments("print_pdf", Json::parse(ok)));
    ASSERT_FALSE(reply) << ok;
    EXPECT_EQ(reply.error(), "Direct PDF printing is not available on this computer.") << ok;
  }
}

TEST(PrintPdf, ArgumentsOfTheWrongTypeAreRefused) {
  struct Case {
    const char* arguments;
    const char* error;
  };
  // A format with one %s for the command's name, filled in by the loop below.
  const char* data_error =
      "The command %s needs the argument \"data\" as a list of whole numbers from 0 to 255.";
  // Data has to be an array of integers: 256 and -1 are just out of range, 1.5 is not whole, and
  // an object with numeric keys is no substitute. Keys are case-sensitive, so "Data" counts as
  // missing.
  const Case cases[] = {
      {R"({"data":[256]})", data_error},
      {R"({"data":[-1]})", data_error},
      {R"({"data":[1.5]})", data_error},
      {R"({"data":["a"]})", data_error},
      {R"({"data":"abc"})", data_error},
      {R"({"data":{"0":1}})", data_error},
      {R"({})", data_error},
      {R"({"Data":[1]})", data_error},
      {R"({"printer":3,"data":[1]})", "The command %s needs the argument \"printer\" as text."},
      {R"({"data":[1],"jobName":false})", "The command %s needs the argument \"jobName\" as text."},
  };
  // print_raw decodes the same way (its tests run against a real spooler).
  for (const auto& c : cases) {
    auto reply = print_pdf_command(Arguments("print_pdf", Json::parse(c.arguments)));
    ASSERT_FALSE(reply) << c.arguments;
    char expected[200];
    std::snprintf(expected, sizeof expected, c.error, "print_pdf");
    EXPECT_EQ(reply.error(), expected) << c.arguments;
  }
}

TEST(PrinterCommands, RegisteredOnceEach) {
  commands::CommandTable table;
  // Registration accepts a null second argument, as no command is run here.
  ASSERT_TRUE(add_printer_commands(table, nullptr));
  ASSERT_NE(table.find("list_printers"), nullptr);
  ASSERT_NE(table.find("print_raw"), nullptr);
  ASSERT_NE(table.find("print_pdf"), nullptr);
  EXPECT_EQ(table.find("list_printers")->runs, commands::Runs::Background);
  EXPECT_EQ(table.find("print_raw")->runs, commands::Runs::Background);
  // Unlike the other two, this command runs on the main thread.
  EXPECT_EQ(table.find("print_pdf")->runs, commands::Runs::MainThread);
  // The names are already in the table, so adding them a second time is refused.
  EXPECT_FALSE(add_printer_commands(table, nullptr));
}

}  // namespace
}  // namespace zv::docrender
