// The page's printer commands on Windows, as the program registers them,
// against the system's print spooler: under Wine, Wine's spooler in front of
// the private CUPS server scripts/test-windows starts, whose default queue
// "zv_receipts" writes each job's bytes into a file (ZV_TEST_SPOOL_OUT, a
// Unix folder). What this cannot show: a Windows printer driver, or the
// spooler's own job list (Wine's spooler keeps none for CUPS queues).

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "commands/command_table.hpp"
#include "docrender/printer_commands.hpp"
#include "platform/spooler/spooler.hpp"

namespace zv::docrender {
namespace {

using commands::Arguments;
using commands::Json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PrintCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto spooler = spooler::system_spooler({.request = 10s, .job_finish = 20s});
    default_ = spooler->default_printer();
    if (!default_) GTEST_SKIP() << "no default printer (scripts/test-windows gives Wine one through a private CUPS server)";
    ASSERT_TRUE(add_printer_commands(table_, spooler));
    if (const char* out = std::getenv("ZV_TEST_SPOOL_OUT")) out_ = fs::path(std::string("Z:") + out);
  }

  // Runs a registered command as the program does: background commands on a
  // thread of their own. The reply: JSON text of the value, or the message.
  std::string call(const std::string& name, const Json& arguments) {
    const commands::Command* command = table_.find(name);
    EXPECT_NE(command, nullptr) << name;
    if (command == nullptr) return {};
    const Arguments decoded(name, arguments);
    std::optional<commands::Outcome> outcome;
    if (command->runs == commands::Runs::Background)
      std::thread([&] { outcome.emplace(command->run(decoded)); }).join();
    else
      outcome.emplace(command->run(decoded));
    if (!*outcome) return outcome->error();
    auto* value = std::get_if<Json>(&**outcome);
    EXPECT_NE(value, nullptr) << name << " answered with bytes";
    return value ? value->dump() : std::string();
  }

  std::set<fs::path> printed() const {
    std::set<fs::path> files;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(*out_, ignored))
      if (entry.path().extension() == ".bin") files.insert(entry.path());
    return files;
  }

  // The job files that came after `before`: the queue's device writes each
  // a moment after the spooler took the job (at most 20 s here).
  std::vector<std::string> printed_since(const std::set<fs::path>& before, std::size_t expected) const {
    std::vector<std::string> contents;
    for (int tries = 0; tries < 400; ++tries) {
      contents.clear();
      for (const auto& file : printed()) {
        if (before.count(file)) continue;
        std::ifstream in(file, std::ios::binary);
        contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      if (contents.size() >= expected) break;
      Sleep(50);
    }
    return contents;
  }

  commands::CommandTable table_;
  std::optional<std::string> default_;
  std::optional<fs::path> out_;
};

TEST_F(PrintCommands, ListsThePrintersWithTheDefaultMarked) {
  const Json listed = Json::parse(call("list_printers", Json::object()));
  ASSERT_TRUE(listed.is_array()) << listed.dump();
  int defaults = 0;
  bool found = false;
  for (const auto& entry : listed) {
    ASSERT_EQ(entry.size(), 4u) << entry.dump();
    EXPECT_TRUE(entry["name"].is_string() && entry["label"].is_string()) << entry.dump();
    EXPECT_FALSE(entry["label"].get<std::string>().empty()) << entry.dump();
    const std::string state = entry.value("state", "");
    EXPECT_TRUE(state == "ready" || state == "offline" || state == "paused" || state == "printing" ||
                state == "unknown")
        << entry.dump();
    if (entry.value("is_default", false)) ++defaults;
    if (entry.value("name", "") == *default_) {
      found = true;
      EXPECT_TRUE(entry.value("is_default", false)) << entry.dump();
    }
  }
  EXPECT_TRUE(found) << *default_ << " not in " << listed.dump();
  EXPECT_EQ(defaults, 1) << listed.dump();
}

// A receipt's bytes, every value from 0 to 255 among them, reach the queue
// as they are: to the default printer, and to a named one given with white
// space around its name.
TEST_F(PrintCommands, AReceiptReachesThePrinterByteForByte) {
  if (!out_) GTEST_SKIP() << "the printer's output folder is not known (ZV_TEST_SPOOL_OUT)";
  std::string receipt = "\x1b@Sharma General Store\r\nTotal 1575.00\n\x1dV\x01";
  Json data = Json::array();
  for (int b = 0; b < 256; ++b) receipt.push_back(static_cast<char>(b));
  for (unsigned char c : receipt) data.push_back(c);

  auto before = printed();
  EXPECT_EQ(call("print_raw", {{"data", data}}), "null");
  auto contents = printed_since(before, 1);
  ASSERT_EQ(contents.size(), 1u);
  EXPECT_EQ(contents[0], receipt);

  before = printed();
  EXPECT_EQ(call("print_raw", {{"printer", " \t" + *default_ + "  "}, {"data", {27, 64, 10}}, {"jobName", ""}}),
            "null");
  contents = printed_since(before, 1);
  ASSERT_EQ(contents.size(), 1u);
  EXPECT_EQ(contents[0], std::string("\x1b@\n", 3));
}

// Refusals come before the spooler gets any job: nothing lands in the queue.
TEST_F(PrintCommands, RefusalsPrintNothing) {
  std::string other_case = *default_;
  for (char& c : other_case) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto before = out_ ? printed() : std::set<fs::path>{};
  struct Case {
    Json arguments;
    std::string reply;
  };
  const std::vector<Case> cases{
      {{{"printer", "Nowhere"}, {"data", Json::array()}}, "Nothing to print."},
      {{{"printer", "  Back office  "}, {"data", {1}}},
       "No printer called \"Back office\" is installed on this computer."},
      {{{"data", {256}}}, "The command print_raw needs the argument \"data\" as a list of whole numbers from 0 to 255."},
      {{{"data", "abc"}}, "The command print_raw needs the argument \"data\" as a list of whole numbers from 0 to 255."},
      {{{"data", {1}}, {"jobName", 3}}, "The command print_raw needs the argument \"jobName\" as text."},
  };
  for (const auto& c : cases) EXPECT_EQ(call("print_raw", c.arguments), c.reply) << c.arguments.dump();
  if (other_case != *default_) {
    EXPECT_EQ(call("print_raw", {{"printer", other_case}, {"data", {1}}}),
              "No printer called \"" + other_case + "\" is installed on this computer.");
  }
  EXPECT_EQ(call("print_pdf", {{"printer", *default_}, {"data", {37, 80, 68, 70}}}),
            "Direct PDF printing is not available on this computer.");
  if (out_) {
    Sleep(500);
    EXPECT_EQ(printed(), before);
  }
}

}  // namespace
}  // namespace zv::docrender
