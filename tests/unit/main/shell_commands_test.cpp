/*
 * Checks the commands that tell about the application and its window, open addresses and show
 * files. Each call goes by name through the command table, as JSON arguments in and a JSON value
 * or an error out, and ends in a fake shell that returns fixed answers and notes what it was asked
 * to do. Refusals must happen in the command itself, before the shell is reached, which the tests
 * prove from the fake's lists.
 */
#include "main/commands/shell_commands.hpp"

#include <gtest/gtest.h>

#include "../../support/temp_dir.hpp"

namespace zv::app {
namespace {

using commands::Arguments;
using commands::CommandTable;
using commands::Outcome;
using commands::Json;
using commands::Runs;

// Stands in for the desktop: fixed answers for the queries, a counter and two lists for the
// actions, and one action that always fails.
struct FakeShell : ShellServices {
  std::vector<std::string> opened, shown;
  int minimized = 0;
  std::string product_name() const override { return "Zentavo"; }
  std::string version() const override { return "0.5.77"; }
  std::string identifier() const override { return "com.velmorant.zentavo"; }
  Result<MainWindowState> main_window() const override {
    // Title, width, height, x, y, then four flags. Only the last is true, and it is the one that
    // window_is_focused reports.
    return MainWindowState{"Zentavo", 1440, 900, 240, 90, false, false, false, true};
  }
  // The comma operator counts the call first and then returns a Status that means success.
  Status minimize() override { return ++minimized, Status{}; }
  Status toggle_maximize() override { return fail("no window manager"); }
  Status start_dragging() override { return {}; }
  Status open_address(const std::string& a) override { return opened.push_back(a), Status{}; }
  Status show_in_folder(const std::filesystem::path& f) override {
    return shown.push_back(f.string()), Status{};
  }
};

// The shell is shared with the registered commands, so a test can look at it after a call. It is
// declared before the constructor body registers the commands with it.
struct Fixture {
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  CommandTable table;
  Fixture() { EXPECT_TRUE(add_shell_commands(table, shell)); }
  Outcome call(std::string_view name, const char* json = "{}") {
    return table.find(name)->run(Arguments(std::string(name), Json::parse(json)));
  }
  // A command that succeeds without a result gives "null"; a failure gives "error: " and its
  // message.
  std::string value(std::string_view name, const char* json = "{}") {
    auto r = call(name, json);
    return r ? std::get<Json>(*r).dump() : "error: " + r.error();
  }
};

TEST(ShellCommands, ApplicationAndWindowState) {
  Fixture f;
  EXPECT_EQ(f.value("app_name"), "\"Zentavo\"");
  EXPECT_EQ(f.value("app_version"), "\"0.5.77\"");
  EXPECT_EQ(f.value("app_identifier"), "\"com.velmorant.zentavo\"");
  EXPECT_EQ(f.value("window_title"), "\"Zentavo\"");
  EXPECT_EQ(f.value("window_size"), R"({"width":1440,"height":900})");
  EXPECT_EQ(f.value("window_position"), R"({"x":240,"y":90})");
  EXPECT_EQ(f.value("window_is_focused"), "true");
  EXPECT_EQ(f.value("window_is_maximized"), "false");
  EXPECT_EQ(f.value("window_minimize"), "null");
  EXPECT_EQ(f.shell->minimized, 1);
  EXPECT_EQ(f.value("window_toggle_maximize"), "error: no window manager");
  // Every registered command must run on the main thread, so a new one registered for the
  // background fails here.
  for (const auto& name : f.table.names())
    EXPECT_EQ(f.table.find(name)->runs, Runs::MainThread) << name;
}

TEST(ShellCommands, OpensOnlyWebMailAndTelephoneAddresses) {
  Fixture f;
  // The scheme is compared without regard to case, but the shell gets an address for each of these
  // five.
  for (const char* ok : {"https://velmorant.example/help", "http://127.0.0.1:5000/",
                         "mailto:accounts@shop.example", "tel:+911234567890", "HTTPS://X.EXAMPLE"})
    EXPECT_EQ(f.value("open_address", (std::string(R"({"address":")") + ok + "\"}").c_str()),
              "null")
        << ok;
  // Local files, scripts, network shares, the program's own scheme, a bare path and an empty text
  // are all refused with one message.
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x.example/",
                              "zentavo://app.invalid/", "/usr/bin/xterm", "", "smb://nas/books"}) {
    auto r = f.call("open_address", (std::string(R"({"address":")") + refused + "\"}").c_str());
    ASSERT_FALSE(r) << refused;
    EXPECT_EQ(r.error(), "Zentavo opens only web, mail and telephone addresses.");
  }
  // Equals the number of accepted addresses, so no refused one got through to the shell.
  EXPECT_EQ(f.shell->opened.size(), 5u);
}

TEST(ShellCommands, ShowInFolderNeedsAnExistingAbsolutePath) {
  Fixture f;
  test::TempDir dir;
  auto bill = dir.write("Invoice 12-2024.pdf", "%PDF-");
  EXPECT_EQ(f.value("show_in_folder", (R"({"path":")" + bill.string() + "\"}").c_str()), "null");
  // A relative path gets the same answer as a missing file.
  EXPECT_EQ(f.value("show_in_folder", R"({"path":"relative.pdf"})"),
            "error: There is no file at relative.pdf.");
  EXPECT_EQ(f.value("show_in_folder", (R"({"path":")" + (dir / "gone.pdf").string() + "\"}").c_str()),
            "error: There is no file at " + (dir / "gone.pdf").string() + ".");
  // Only the first of the three calls reached the shell.
  EXPECT_EQ(f.shell->shown, std::vector<std::string>{bill.string()});
}

// Looks for parts of names, so "update" would also catch a command called "check_updates".
TEST(ShellCommands, NoDialogProcessOrUpdaterCommandExists) {
  Fixture f;
  for (const auto& name : f.table.names()) {
    EXPECT_EQ(name.find("dialog"), std::string::npos) << name;
    EXPECT_EQ(name.find("exit"), std::string::npos) << name;
    EXPECT_EQ(name.find("restart"), std::string::npos) << name;
    EXPECT_EQ(name.find("update"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace zv::app
