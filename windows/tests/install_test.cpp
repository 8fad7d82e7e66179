// The Windows installer under Wine (windows/installer/zentavo.nsi): a first
// installation with its Start-menu shortcut, the program started from the
// shortcut's target (with the WebView2 test double as its runtime), an
// update over an older release, a swap cut short finished or undone by the
// next run, two installers at once, a folder that is not Zentavo's, and
// uninstalling, which keeps the shop's data. The releases are the build's
// own test releases (windows/installer/make-test-installers). Wine renames
// a folder that a running program holds, where Windows refuses: the wait
// for the program that /WAITPID and the update test cover is what keeps a
// real installation whole there.

#include "install_support.hpp"

namespace zv::install_test {
namespace {

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) fs::copy_file(entry.path(), to / entry.path().filename());
}

TEST(Installer, InstallsAFirstReleaseWithItsShortcutAndStartsFromIt) {
  // A folder with a space in its name, as a user's own often has.
  CaseFolder folder("first install");
  auto run = run_setup(setup_exe(old_version), {"/S", "/TARGET", folder.target().string()}, folder.log("setup"));
  ASSERT_EQ(run.code, 0u) << run.output;
  EXPECT_EQ(which_release(folder.target()), "old");
  EXPECT_TRUE(fs::exists(folder.target() / "uninstall.exe"));
  EXPECT_FALSE(fs::exists(folder.previous()));
  EXPECT_TRUE(folder.left_beside().empty());
  // There is no WebView2 Runtime under Wine: the silent run says so.
  EXPECT_NE(run.output.find("no Microsoft Edge WebView2 Runtime"), std::string::npos) << run.output;

  // The Start-menu shortcut starts the installed program.
  const fs::path program = shortcut_target(start_menu_shortcut());
  ASSERT_FALSE(program.empty()) << "no shortcut at " << start_menu_shortcut().string();
  EXPECT_TRUE(fs::equivalent(program, folder.target() / "zentavo.exe")) << program.string();

  DoubleLine line;
  Job job;
  Started zentavo(program, {}, folder.log("zentavo"),
                  {{"ZV_WEBVIEW2_DOUBLE_PORT", line.port()}, {"ZENTAVO_APP_DATA", folder.app_data().string()}},
                  job.get());
  ASSERT_TRUE(line.connect()) << zentavo.output();
  EXPECT_TRUE(line.wait_for_first_page()) << zentavo.output();
  line.close_window();
  EXPECT_EQ(zentavo.wait(60s), 0u) << zentavo.output();
}

TEST(Installer, UpdatesAnOlderReleaseAndKeepsItAsThePrevious) {
  CaseFolder folder("update");
  ASSERT_EQ(run_setup(setup_exe(old_version), {"/S", "/TARGET", folder.target().string()}, folder.log("old")).code, 0u);
  write_text(folder.app_data() / "local" / "books.txt", "the shop's books");

  // What the update check's last run asks for, without the wait and restart.
  auto run = run_setup(setup_exe(new_version), {"/passive", "/TARGET", folder.target().string()}, folder.log("new"));
  ASSERT_EQ(run.code, 0u) << run.output;
  EXPECT_EQ(which_release(folder.target()), "new");
  EXPECT_EQ(which_release(folder.previous()), "old");
  EXPECT_TRUE(folder.left_beside().empty());
  EXPECT_EQ(read_text(folder.app_data() / "local" / "books.txt"), "the shop's books");

  // Back to the previous release, and forward again.
  auto back = run_setup(setup_exe(new_version), {"/S", "/ROLLBACK", "/TARGET", folder.target().string()}, folder.log("back"));
  ASSERT_EQ(back.code, 0u) << back.output;
  EXPECT_EQ(which_release(folder.target()), "old");
  EXPECT_EQ(which_release(folder.previous()), "new");
  ASSERT_EQ(run_setup(setup_exe(new_version), {"/S", "/ROLLBACK", "/TARGET", folder.target().string()}, folder.log("fwd")).code, 0u);
  EXPECT_EQ(which_release(folder.target()), "new");
  EXPECT_EQ(which_release(folder.previous()), "old");
  EXPECT_TRUE(folder.left_beside().empty());

  // The next update replaces the previous one.
  ASSERT_EQ(run_setup(setup_exe(new_version), {"/S", "/TARGET", folder.target().string()}, folder.log("again")).code, 0u);
  EXPECT_EQ(which_release(folder.target()), "new");
  EXPECT_EQ(which_release(folder.previous()), "new");
  EXPECT_TRUE(folder.left_beside().empty());
}

// What the update check's last run shows: its progress, with nothing to
// answer or cancel, while it waits for the program to close; then it ends
// by itself. A suspended process stands in for the closing program.
TEST(Installer, PassiveShowsItsProgressAndAsksNothing) {
  CaseFolder folder("passive");
  ASSERT_EQ(run_setup(setup_exe(old_version), {"/S", "/TARGET", folder.target().string()}, folder.log("old")).code, 0u);
  Job job;
  Started closing(fs::path(ZV_TEST_BINARY_DIR) / "install_tests.exe", {"--gtest_list_tests"}, folder.log("closing"), {},
                  job.get(), /*suspended=*/true);
  Started setup(setup_exe(new_version),
                {"/passive", "/WAITPID=" + std::to_string(closing.pid()), "/TARGET", folder.target().string()},
                folder.log("new"));
  std::vector<Window> shown;
  ASSERT_TRUE(eventually([&] {
    shown = visible_windows(setup.pid());
    return !shown.empty() && shown[0].text.find("waiting for Zentavo to close") != std::string::npos;
  })) << (shown.empty() ? std::string("no window") : shown[0].text);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(shown[0].hwnd, IDCANCEL))) << "the progress can be cancelled";
  EXPECT_EQ(which_release(folder.target()), "old");

  closing.end();
  EXPECT_EQ(setup.wait(), 0u) << setup.output();
  EXPECT_EQ(which_release(folder.target()), "new");
  EXPECT_EQ(which_release(folder.previous()), "old");
}

TEST(Installer, AStagedReleaseWaitsBesideUntilTheNextRunSwapsItIn) {
  CaseFolder folder("staged");
  ASSERT_EQ(run_setup(setup_exe(old_version), {"/S", "/TARGET", folder.target().string()}, folder.log("old")).code, 0u);
  auto staged = run_setup(setup_exe(new_version), {"/S", "/STAGE", "/TARGET", folder.target().string()}, folder.log("stage"));
  ASSERT_EQ(staged.code, 0u) << staged.output;
  EXPECT_EQ(which_release(folder.target()), "old");
  const std::string ready = ".Zentavo.ready." + new_version;
  EXPECT_EQ(folder.left_beside(), std::vector<std::string>{ready});
  EXPECT_EQ(which_release(folder.programs() / ready), "new");

  auto swapped = run_setup(setup_exe(new_version), {"/S", "/TARGET", folder.target().string()}, folder.log("swap"));
  ASSERT_EQ(swapped.code, 0u) << swapped.output;
  EXPECT_EQ(which_release(folder.target()), "new");
  EXPECT_EQ(which_release(folder.previous()), "old");
  EXPECT_TRUE(folder.left_beside().empty());

  // Another version's staged release is an update that never took place.
  ASSERT_EQ(run_setup(setup_exe(new_version), {"/S", "/STAGE", "/TARGET", folder.target().string()}, folder.log("s2")).code, 0u);
  ASSERT_EQ(run_setup(setup_exe(old_version), {"/S", "/TARGET", folder.target().string()}, folder.log("back")).code, 0u);
  EXPECT_EQ(which_release(folder.target()), "old");
  EXPECT_TRUE(folder.left_beside().empty());
}

// Each state a killed swap can leave, and what the next run makes of it
// (seen through a /STAGE run, which puts things right and then only unpacks).
TEST(Installer, TheNextRunFinishesOrUndoesASwapCutShort) {
  struct Case {
    const char* name;
    const char* target;    // the release in the installation folder, or nullptr
    const char* outgoing;  // the release on its way to being the previous one
    const char* ready;     // a complete unpacked release
    const char* previous;
    const char* expect_target;
    const char* expect_previous;
  };
  const fs::path old_tree = release_tree(old_version), new_tree = release_tree(new_version);
  const Case cases[] = {
      {"between-the-renames", nullptr, "old", "new", nullptr, "new", "old"},
      {"between-the-renames-with-a-previous", nullptr, "old", "new", "old", "new", "old"},
      {"moved-aside-only", nullptr, "old", nullptr, nullptr, "old", "absent"},
      {"before-the-old-became-previous", "new", "old", nullptr, nullptr, "new", "old"},
      {"previous-already-there", "new", "old", nullptr, "new", "new", "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaseFolder folder(std::string("cut-") + c.name);
    auto tree = [&](const char* which) { return std::string(which) == "old" ? old_tree : new_tree; };
    if (c.target) copy_tree(tree(c.target), folder.target());
    if (c.outgoing) copy_tree(tree(c.outgoing), folder.programs() / ".Zentavo.outgoing");
    if (c.ready) copy_tree(tree(c.ready), folder.programs() / (".Zentavo.ready." + new_version));
    if (c.previous) copy_tree(tree(c.previous), folder.previous());
    // Half an unpack and half a deletion, which go.
    write_text(folder.programs() / ".Zentavo.new.4242" / "zentavo.exe", "half");
    write_text(folder.programs() / ".Zentavo.trash.77" / "WebView2Loader.dll", "half");

    auto run = run_setup(setup_exe(old_version), {"/S", "/STAGE", "/TARGET", folder.target().string()}, folder.log("run"));
    ASSERT_EQ(run.code, 0u) << run.output;
    EXPECT_EQ(which_release(folder.target()), c.expect_target);
    EXPECT_EQ(which_release(folder.previous()), c.expect_previous);
    EXPECT_EQ(folder.left_beside(), std::vector<std::string>{".Zentavo.ready." + old_version});
  }
}

TEST(Installer, TwoInstallersAtOnceTakeTurns) {
  CaseFolder folder("two");
  ASSERT_EQ(run_setup(setup_exe(old_version), {"/S", "/TARGET", folder.target().string()}, folder.log("old")).code, 0u);
  Started first(setup_exe(new_version), {"/S", "/TARGET", folder.target().string()}, folder.log("first"));
  Started second(setup_exe(new_version), {"/S", "/TARGET", folder.target().string()}, folder.log("second"));
  EXPECT_EQ(first.wait(), 0u) << first.output();
  EXPECT_EQ(second.wait(), 0u) << second.output();
  EXPECT_EQ(which_release(folder.target()), "new");
  const std::string previous = which_release(folder.previous());
  EXPECT_TRUE(previous == "old" || previous == "new") << previous;
  EXPECT_TRUE(folder.left_beside().empty());
}

TEST(Installer, RefusesAFolderThatDoesNotHoldZentavo) {
  CaseFolder folder("not-zentavo");
  write_text(folder.target() / "books.txt", "someone's books");
  auto run = run_setup(setup_exe(new_version), {"/S", "/TARGET", folder.target().string()}, folder.log("setup"));
  EXPECT_EQ(run.code, 2u);
  EXPECT_NE(run.last_line.find("does not hold Zentavo"), std::string::npos) << run.output;
  EXPECT_EQ(read_text(folder.target() / "books.txt"), "someone's books");
  EXPECT_TRUE(folder.left_beside().empty());
}

TEST(Installer, UninstallingRemovesTheProgramAndKeepsTheData) {
  CaseFolder folder("uninstall");
  ASSERT_EQ(run_setup(setup_exe(old_version), {"/S", "/TARGET", folder.target().string()}, folder.log("old")).code, 0u);
  ASSERT_EQ(run_setup(setup_exe(new_version), {"/S", "/TARGET", folder.target().string()}, folder.log("new")).code, 0u);
  write_text(folder.app_data() / "mode", "local");
  write_text(folder.app_data() / "local" / "database" / "shop.ibd", "the shop's books");
  ASSERT_TRUE(fs::exists(start_menu_shortcut()));

  // The uninstaller runs a copy of itself from the temporary folder, so that
  // the installation's folder can go; the first one ends at once.
  auto run = run_setup(folder.target() / "uninstall.exe", {"/S"}, folder.log("uninstall"));
  ASSERT_EQ(run.code, 0u) << run.output;
  EXPECT_TRUE(eventually([&] { return !fs::exists(folder.target()) && !fs::exists(folder.previous()); }));
  EXPECT_TRUE(eventually([&] { return !fs::exists(start_menu_shortcut()); }));
  EXPECT_TRUE(folder.left_beside().empty());
  EXPECT_EQ(read_text(folder.app_data() / "mode"), "local");
  EXPECT_EQ(read_text(folder.app_data() / "local" / "database" / "shop.ibd"), "the shop's books");
}

}  // namespace
}  // namespace zv::install_test
