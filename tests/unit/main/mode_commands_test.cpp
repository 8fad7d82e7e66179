/*
 * Checks how the program learns and changes its mode. Reading takes the environment value first
 * and the mode file in the application data folder second, and reports the result together with
 * whether a local installation is available. Choosing validates the word, writes it to that file
 * and only then restarts the program. The fixture supplies folder, installation, environment and
 * restart as callbacks, so a test can set the inputs and count the restarts.
 */
#include "main/commands/mode_commands.hpp"

#include <gtest/gtest.h>

#include "../../support/temp_dir.hpp"
#include "main/commands/run_mode.hpp"

namespace zv::app {
namespace {

using commands::Arguments;
using commands::CommandTable;
using commands::Outcome;
using commands::Json;
using commands::Runs;

using test::TempDir;

// dir must stay declared before app_data, which is built from it. The callbacks read the fields
// through this, so a change to local or env takes effect even after services() was called, and the
// fixture must outlive them.
struct Fixture {
  TempDir dir;
  std::filesystem::path app_data = dir / "roaming/com.velmorant.zentavo";
  bool local = true;
  // Null stands for a variable that is not set, which differs from one set to "".
  const char* env = nullptr;
  int restarts = 0;
  ModeServices services() {
    return {[this]() -> Result<std::filesystem::path> { return app_data; },
            [this] { return local; }, [this] { return env; }, [this] { ++restarts; }};
  }
  void mode_file(std::string_view content) const {
    std::filesystem::create_directories(app_data);
    // write gets the path relative to the temporary folder, here
    // roaming/com.velmorant.zentavo/mode.
    dir.write((app_data / "mode").lexically_relative(dir.path()).string(), content);
  }
  // Success and failure both become one string, so a test can compare either in a single line.
  std::string reply() {
    auto r = desktop_mode(services());
    return r ? std::get<Json>(*r).dump() : "error: " + r.error();
  }
  Outcome choose(const char* json) {
    return choose_mode(services(), Arguments("choose_mode", Json::parse(json)));
  }
};

// White space around the word is ignored, but case matters and a second word spoils it. Anything
// unknown gives null and not an error, the same as a missing file.
TEST(RunMode, ReadingTheModeFile) {
  struct Case {
    const char* content;
    const char* mode;
  };
  const Case cases[] = {{"local", "\"local\""},     {"local\n", "\"local\""},
                        {"  copy \r\n", "\"copy\""}, {"cloud", "\"cloud\""},
                        {"Local", "null"},          {"", "null"},
                        {"local cloud", "null"},    {"\xff\xfe", "null"}};
  for (const auto& c : cases) {
    Fixture f;
    f.mode_file(c.content);
    EXPECT_EQ(f.reply(), std::string("{\"mode\":") + c.mode + ",\"localAvailable\":true}")
        << c.content;
  }
  Fixture missing;
  EXPECT_EQ(missing.reply(), R"({"mode":null,"localAvailable":true})");
}

TEST(RunMode, ZentavoLocalOfOneCharacterDecidesFirst) {
  struct Case {
    const char* env;
    const char* mode;
  };
  // The file says cloud, so "1" giving local shows that the variable wins. "10" and "" still give
  // cloud: local needs exactly "1".
  const Case cases[] = {{"1", "\"local\""}, {"0", "\"cloud\""}, {"2", "\"cloud\""},
                        {"10", "\"cloud\""}, {"", "\"cloud\""}};
  for (const auto& c : cases) {
    Fixture f;
    f.mode_file("cloud");
    f.env = c.env;
    // The mode is reported as local even though no installation is available; the two answers are
    // independent.
    f.local = false;
    EXPECT_EQ(f.reply(), std::string("{\"mode\":") + c.mode + ",\"localAvailable\":false}")
        << c.env;
  }
}

TEST(RunMode, DesktopModeReportsTheFoldersError) {
  Fixture f;
  auto services = f.services();
  services.app_data_dir = []() -> Result<std::filesystem::path> { return fail("no home folder"); };
  EXPECT_EQ(desktop_mode(services).error(), "no home folder");
}

TEST(ChooseMode, WritesTheWordAloneCreatingTheFolderThenRestarts) {
  Fixture f;
  // The folder must not exist yet, or the test would not show that choose_mode creates it.
  ASSERT_FALSE(std::filesystem::exists(f.app_data));
  ASSERT_TRUE(f.choose(R"({"mode":"copy"})"));
  // The bare word, with no line feed after it.
  EXPECT_EQ(test::read_file(f.app_data / "mode"), "copy");
  EXPECT_EQ(f.restarts, 1);
  f.local = false;  // copy and cloud need no local installation
  ASSERT_TRUE(f.choose(R"({"mode":"cloud"})"));
  EXPECT_EQ(test::read_file(f.app_data / "mode"), "cloud");
  EXPECT_EQ(f.restarts, 2);
}

TEST(ChooseMode, FailuresLeaveTheFileAndTheProgramAlone) {
  struct Case {
    const char* arguments;
    bool local;
    const char* message;
  };
  // The word is compared without trimming, unlike on reading: " local" is refused, and its own
  // space makes the double space in the message.
  const Case cases[] = {
      {R"({"mode":"local"})", false, "This copy of Zentavo cannot keep books on this computer."},
      {R"({"mode":""})", true, "unknown mode "},
      {R"({"mode":"Local"})", true, "unknown mode Local"},
      {R"({"mode":" local"})", true, "unknown mode  local"},
      {R"({"Mode":"local"})", true, "The command choose_mode needs the argument \"mode\" as text."},
  };
  for (const auto& c : cases) {
    Fixture f;
    // A known earlier choice, so that any write by the refused call would show.
    f.mode_file("cloud");
    f.local = c.local;
    auto r = f.choose(c.arguments);
    ASSERT_FALSE(r) << c.arguments;
    EXPECT_EQ(r.error(), c.message);
    EXPECT_EQ(test::read_file(f.app_data / "mode"), "cloud");
    EXPECT_EQ(f.restarts, 0);
  }
}

TEST(ChooseMode, UnwritableFolderGivesTheSystemsText) {
  Fixture f;
  // The application data folder lies below "roaming", so a regular file there stops its creation.
  // No restart may follow a choice that was not saved.
  f.dir.write("roaming", "a file where the folder should be");
  auto r = f.choose(R"({"mode":"copy"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory");
  EXPECT_EQ(f.restarts, 0);
}

// Reading the mode runs on the main thread, while choosing it, which writes a file, runs in the
// background.
TEST(ChooseMode, RegisteredWithTheirThreads) {
  CommandTable table;
  Fixture f;
  ASSERT_TRUE(add_mode_commands(table, f.services()));
  EXPECT_EQ(table.find("desktop_mode")->runs, Runs::MainThread);
  EXPECT_EQ(table.find("choose_mode")->runs, Runs::Background);
}

}  // namespace
}  // namespace zv::app
