#include "updates/update_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.hpp"
#include "updates/update_texts.hpp"

namespace zv::updates {
namespace {

// The offer ends with this text with or without notes, so it begins with the blank line that
// separates it from them.
constexpr const char* warning = "\n\nZentavo will restart. Finish the sale you are on first.";

// The blank line and the two-space indent inside the notes must survive; only the white space
// around the whole text goes.
TEST(UpdateTexts, OfferWithNotesTrimmedAtBothEndsOnly) {
  EXPECT_EQ(
      offer_message("0.5.78", " \n\tFaster bills.\n\nNew stock report.\n  Indented line.\n\n "),
      std::string("Zentavo 0.5.78 is ready to install.\n\nFaster bills.\n\nNew stock report.\n"
                  "  Indented line.") +
          warning);
}

TEST(UpdateTexts, OfferWithoutNotesIsOneLineAndTheWarning) {
  // Notes made only of white space count as none, so no empty paragraph appears before the
  // warning.
  for (const char* notes : {"", " ", "\n\n\t \r\n"})
    EXPECT_EQ(offer_message("0.5.78", notes),
              std::string("Zentavo 0.5.78 is ready to install.") + warning);
}

// Long notes are cut short (a dialog lays its whole text out on the main
// thread); the cut falls on a line end or a character's boundary.
TEST(UpdateTexts, LongNotesAreShownInPart) {
  struct Case {
    std::string notes;
    std::string shown;
  };
  std::string thirty_lines, forty_lines;
  for (int i = 1; i <= 40; ++i) (i <= 30 ? thirty_lines : forty_lines) += "line\n";
  std::string long_text(200 * 1024, 'a');
  std::string accents;
  while (accents.size() < 2100) accents += "\xc3\xa9";  // é, two bytes
  // Two limits show here, 30 lines and 2000 bytes, and the ellipsis appears only when something
  // was cut: exactly 30 lines come without it. In the last case x shifts the two-byte letters, so
  // byte 2000 is the first half of an é. The cut steps back to 1 + 1998 = 1999 bytes, which keeps
  // the text valid UTF-8.
  const Case cases[] = {
      {"  short notes \n", "short notes"},
      {thirty_lines, std::string(trim(thirty_lines))},
      {thirty_lines + forty_lines, std::string(trim(thirty_lines)) + " …"},
      {long_text, std::string(2000, 'a') + " …"},
      {"x" + accents, "x" + accents.substr(0, 1998) + " …"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown_notes(c.notes), c.shown) << c.notes.size();
  // The question holds the shown part.
  EXPECT_EQ(offer_message("0.5.78", long_text),
            "Zentavo 0.5.78 is ready to install.\n\n" + std::string(2000, 'a') + " …" + warning);
}

TEST(UpdateTexts, CheckMessages) {
  EXPECT_EQ(latest_version_message("0.5.77"), "Zentavo 0.5.77 is the latest version.");
  EXPECT_EQ(could_not_check_message("Could not resolve host: www.zentavo.com"),
            "Zentavo could not check for updates just now. Check the internet and try again.\n\n"
            "(Could not resolve host: www.zentavo.com)");
  // The line brings its own line break, so whoever writes it adds none.
  EXPECT_EQ(skipped_line("no network"), "update check skipped: no network\n");
}

// An updater with set answers, counting installs.
struct FakeUpdater final : Updater {
  Result<std::optional<Release>> found = std::optional<Release>();
  Status install_result;
  std::vector<InstallProgress> reports;  // told to the progress sink in this order
  std::function<void()> while_installing;
  int installs = 0;
  int checks = 0;
  bool by_package = false;
  Result<std::optional<Release>> check(std::stop_token) override {
    ++checks;
    return found;
  }
  bool updated_by_package_manager() const override { return by_package; }
  std::stop_token given;  // the last install's stop token
  Status download_and_install(const Release&, std::stop_token stop,
                              const ProgressSink& progress) override {
    ++installs;
    given = stop;
    for (const auto& report : reports) progress(report);
    if (while_installing) while_installing();
    return install_result;
  }
};

struct Shown {
  std::string kind;  // "ask" or "show"
  Message message;
  std::string yes, no;
};

struct FakeUi final : CheckUi {
  bool answer = false;
  std::vector<Shown> shown;
  std::vector<std::string> progress_lines;  // what the progress window showed, in order
  bool progress_open = false;
  int restarts = 0;
  bool ask(const Message& m, std::string_view yes, std::string_view no) override {
    shown.push_back({"ask", m, std::string(yes), std::string(no)});
    return answer;
  }
  void show(const Message& m) override {
    // A failure dialog never stands beside the progress window.
    EXPECT_FALSE(progress_open) << m.text;
    shown.push_back({"show", m, "", ""});
  }
  void progress(std::string_view version, const InstallProgress& p) override {
    progress_open = true;
    progress_lines.push_back(std::string(version) + " " + std::to_string(int(p.stage)) + " " +
                             std::to_string(p.done) + "/" + std::to_string(p.total));
  }
  void end_progress() override { progress_open = false; }
  void restart() override { ++restarts; }
  void offer_cancel(std::function<void()> c) override { cancel = std::move(c); }
  std::function<void()> cancel;  // the progress window's "Cancel"
};

// The check's collaborators, with one gate for installs.
struct Check {
  // The updater, the window and the gate keep their records between runs, so a test that runs the
  // same Check twice sees the sums of both.
  FakeUpdater updater;
  FakeUi ui;
  InstallGate installs;
  std::stop_source stop;
  Result<CheckResult> run(bool unasked = false) {
    return run_update_check(updater, ui, installs, stop.get_token(), unasked);
  }
  void interactive() {
    run_interactive_check(updater, ui, installs, stop.get_token(), "0.5.77");
  }
  // Returns all the lines the check wrote, joined, so an empty string means that it wrote none.
  std::string background() {
    std::string output;
    run_background_check(updater, ui, installs, stop.get_token(),
                         [&output](std::string_view line) { output += line; });
    return output;
  }
};

// Newer than the 0.5.77 that interactive() passes. The address and signature are placeholders, as
// FakeUpdater does not look at them.
Release newer() { return Release{"0.5.78", "Faster bills.", {"https://a/b", "sig"}}; }

TEST(UpdateCheck, NothingNewerIsNoUpdateAndAsksNothing) {
  Check c;
  auto result = c.run();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, CheckResult::NoUpdate);
  EXPECT_TRUE(c.ui.shown.empty());
}

TEST(UpdateCheck, LaterInstallsNothing) {
  Check c;
  c.updater.found = std::optional<Release>(newer());
  auto result = c.run();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, CheckResult::Offered);
  ASSERT_EQ(c.ui.shown.size(), 1u);
  EXPECT_EQ(c.ui.shown[0].kind, "ask");
  EXPECT_EQ(c.ui.shown[0].message.title, "Update available");
  EXPECT_EQ(c.ui.shown[0].message.text,
            std::string("Zentavo 0.5.78 is ready to install.\n\nFaster bills.") + warning);
  EXPECT_EQ(c.ui.shown[0].yes, "Install and restart");
  EXPECT_EQ(c.ui.shown[0].no, "Later");
  // The fake's default answer declines the offer, so neither an install nor a progress window may
  // follow.
  EXPECT_EQ(c.updater.installs, 0);
  EXPECT_EQ(c.ui.restarts, 0);
  EXPECT_TRUE(c.ui.progress_lines.empty());
}

TEST(UpdateCheck, OnlyTheOfferThatAppearsByItselfLeavesTheKeyboardAlone) {
  for (bool unasked : {true, false}) {
    Check c;
    c.updater.found = std::optional<Release>(newer());
    ASSERT_TRUE(c.run(unasked));
    ASSERT_EQ(c.ui.shown.size(), 1u);
    // The flag given to the check has to reach the message unchanged, whether true or false.
    EXPECT_EQ(c.ui.shown[0].message.unasked, unasked);
  }
  // The two entry points choose the flag themselves: the background check marks its offer as
  // unasked, the interactive one does not.
  Check background;
  background.updater.found = std::optional<Release>(newer());
  background.background();
  ASSERT_EQ(background.ui.shown.size(), 1u);
  EXPECT_TRUE(background.ui.shown[0].message.unasked);
  Check interactive;
  interactive.updater.found = std::optional<Release>(newer());
  interactive.interactive();
  ASSERT_EQ(interactive.ui.shown.size(), 1u);
  EXPECT_FALSE(interactive.ui.shown[0].message.unasked);
}

TEST(UpdateCheck, InstallAndRestartShowsEachStageThenRestarts) {
  Check c;
  c.updater.found = std::optional<Release>(newer());
  // Reports are thinned by whole percent: 0 and 4 of 1000 are both 0 percent, so the second is
  // dropped, while 500 and 1000 give 50 and 100 and are shown.
  c.updater.reports = {{InstallStage::Downloading, 0, 1000},
                       {InstallStage::Downloading, 4, 1000},  // the same percent: not shown again
                       {InstallStage::Downloading, 500, 1000},
                       {InstallStage::Downloading, 1000, 1000},
                       {InstallStage::Verifying},
                       {InstallStage::Installing}};
  c.ui.answer = true;
  auto result = c.run();
  ASSERT_TRUE(result);
  EXPECT_EQ(c.updater.installs, 1);
  EXPECT_EQ(c.ui.restarts, 1);
  // The first line, 0/0, matches none of the reports: the check opens the window itself before the
  // updater has told it anything.
  EXPECT_EQ(c.ui.progress_lines,
            (std::vector<std::string>{"0.5.78 0 0/0", "0.5.78 0 0/1000", "0.5.78 0 500/1000",
                                      "0.5.78 0 1000/1000", "0.5.78 1 0/0", "0.5.78 2 0/0"}));
  // The window stays until the restart's exit closes it.
  EXPECT_TRUE(c.ui.progress_open);
  // Only the offer was shown; success brings no dialog of its own.
  EXPECT_EQ(c.ui.shown.size(), 1u);
}

// Once the owner has chosen to install, a failure is said in a dialog with
// its reason, from either check; the progress window goes first.
TEST(UpdateCheck, AFailedInstallIsShownOnceTheOwnerChoseToInstall) {
  const std::string shown_text =
      "Zentavo 0.5.78 could not be installed. Zentavo goes on as it was.\n\n"
      "(the installer's signature does not match it)";
  for (bool background : {true, false}) {
    Check c;
    c.updater.found = std::optional<Release>(newer());
    c.updater.install_result = fail("the installer's signature does not match it");
    c.ui.answer = true;
    // The interactive check writes no lines, so the comma expression runs it and gives an empty
    // string to compare.
    std::string output = background ? c.background() : (c.interactive(), "");
    EXPECT_EQ(output, "");
    // The first is the offer and the second the failure. The background check, which otherwise
    // only writes a line, must use the dialog here and write nothing.
    ASSERT_EQ(c.ui.shown.size(), 2u);
    EXPECT_EQ(c.ui.shown[1].kind, "show");
    EXPECT_EQ(c.ui.shown[1].message.title, "Install Update");
    EXPECT_EQ(c.ui.shown[1].message.text, shown_text);
    EXPECT_TRUE(c.ui.shown[1].message.error);
    EXPECT_FALSE(c.ui.progress_open);
    EXPECT_EQ(c.ui.restarts, 0);
  }
}

TEST(UpdateCheck, AnInstallCutOffByTheExitShowsNothing) {
  Check c;
  c.updater.found = std::optional<Release>(newer());
  c.updater.install_result = fail("Zentavo is closing");
  // The stop comes while the install runs, and the install then fails. The check has to look at
  // the stop token before it reports the failure, or the closing program would show a dialog.
  c.updater.while_installing = [&c] { c.stop.request_stop(); };
  c.ui.answer = true;
  EXPECT_EQ(c.background(), "");
  EXPECT_EQ(c.ui.shown.size(), 1u);  // the offer only
  EXPECT_FALSE(c.ui.progress_open);
  EXPECT_EQ(c.ui.restarts, 0);
}

TEST(UpdateCheck, ASecondInstallWhileOneRunsIsToldSoAndInstallsNothing) {
  Check first;
  first.updater.found = std::optional<Release>(newer());
  first.ui.answer = true;
  Check second;
  second.updater.found = std::optional<Release>(newer());
  second.ui.answer = true;
  // The second owner's answer comes while the first install runs, through
  // the program's one gate.
  first.updater.while_installing = [&] {
    // The second check has its own updater and window but is given the first one's gate, which is
    // already taken. Its empty stop token can never ask for a stop, so the refusal comes from the
    // gate alone.
    auto result = run_update_check(second.updater, second.ui, first.installs, {}, false);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, CheckResult::NotInstalled);
  };
  // The hook runs inside this call, so both checks are finished when it returns.
  ASSERT_TRUE(first.run());
  EXPECT_EQ(first.updater.installs, 1);
  EXPECT_EQ(second.updater.installs, 0);
  // The second owner saw the offer and then the notice; the gate is tried only after the answer.
  ASSERT_EQ(second.ui.shown.size(), 2u);
  EXPECT_EQ(second.ui.shown[1].message.title, "Install Update");
  EXPECT_EQ(second.ui.shown[1].message.text,
            "An update of Zentavo is already being installed. Zentavo will restart when it is "
            "done.");
  EXPECT_EQ(second.ui.restarts, 0);
  EXPECT_TRUE(second.ui.progress_lines.empty());
  // A failed install opens the gate again; a successful one keeps it shut
  // while the program restarts.
  Check after_failure;
  after_failure.updater.found = std::optional<Release>(newer());
  after_failure.updater.install_result = fail("no room");
  after_failure.ui.answer = true;
  ASSERT_TRUE(after_failure.run());
  // enter() takes the gate and returns true only if it was open, so these two calls read its state
  // and also change it. Nothing after them may count on an open gate.
  EXPECT_TRUE(after_failure.installs.enter());
  EXPECT_FALSE(first.installs.enter());
}

TEST(InteractiveCheck, ShowsTheLatestVersionOrTheFailure) {
  {
    // Each block has a Check of its own, so the dialogs counted in one do not carry over to the
    // next.
    Check c;
    c.interactive();
    ASSERT_EQ(c.ui.shown.size(), 1u);
    EXPECT_EQ(c.ui.shown[0].kind, "show");
    EXPECT_EQ(c.ui.shown[0].message.title, "Check for Updates");
    EXPECT_EQ(c.ui.shown[0].message.text, "Zentavo 0.5.77 is the latest version.");
  }
  {
    Check c;
    c.updater.found = fail("Could not connect to server");
    c.interactive();
    ASSERT_EQ(c.ui.shown.size(), 1u);
    EXPECT_EQ(c.ui.shown[0].message.title, "Check for Updates");
    EXPECT_EQ(c.ui.shown[0].message.text,
              "Zentavo could not check for updates just now. Check the internet and try "
              "again.\n\n(Could not connect to server)");
    EXPECT_TRUE(c.ui.shown[0].message.error);
  }
  {
    // Offered and declined: nothing more is shown.
    Check c;
    c.updater.found = std::optional<Release>(newer());
    c.interactive();
    ASSERT_EQ(c.ui.shown.size(), 1u);
    EXPECT_EQ(c.ui.shown[0].kind, "ask");
  }
  {
    // Cut off by the exit: no "could not check".
    Check c;
    c.updater.found = fail("Zentavo is closing");
    // The stop is requested before the check starts, so the failure counts as part of closing and
    // is not shown.
    c.stop.request_stop();
    c.interactive();
    EXPECT_TRUE(c.ui.shown.empty());
  }
}

TEST(BackgroundCheck, AFailureIsOneLineAndNothingShown) {
  Check c;
  c.updater.found = fail("no network");
  EXPECT_EQ(c.background(), "update check skipped: no network\n");
  EXPECT_TRUE(c.ui.shown.empty());

  // The same Check is used again with another answer. Finding nothing is silent here, unlike in
  // the interactive check, which names the latest version.
  c.updater.found = std::optional<Release>();
  EXPECT_EQ(c.background(), "");
  EXPECT_TRUE(c.ui.shown.empty());

  // A check cut off by the exit did not fail.
  c.updater.found = fail("Zentavo is closing");
  // This step comes last because a stop request cannot be taken back, and later runs of this Check
  // would all count as cut off.
  c.stop.request_stop();
  EXPECT_EQ(c.background(), "");
}

TEST(PackagedCopy, LeavesUpdatesToThePackageManagerWithoutAsking) {
  Check c;
  c.updater.by_package = true;
  // A newer release and a willing owner are both set up, so an install would follow if the check
  // went past the package test.
  c.updater.found = std::optional<Release>(newer());
  c.ui.answer = true;
  c.interactive();
  ASSERT_EQ(c.ui.shown.size(), 1u);
  EXPECT_EQ(c.ui.shown[0].kind, "show");
  EXPECT_EQ(c.ui.shown[0].message.title, "Check for Updates");
  EXPECT_EQ(c.ui.shown[0].message.text, package_manager_message());
  EXPECT_FALSE(c.ui.shown[0].message.error);

  // The background check neither writes a line nor shows a dialog for a packaged copy, so the
  // count stays at the one from the interactive check.
  EXPECT_EQ(c.background(), "");
  EXPECT_EQ(c.ui.shown.size(), 1u);
  // Nothing was fetched, offered or installed.
  EXPECT_EQ(c.updater.checks, 0);
  EXPECT_EQ(c.updater.installs, 0);
  EXPECT_EQ(c.ui.restarts, 0);
}

}  // namespace
}  // namespace zv::updates

namespace zv::updates {
namespace {

// The owner's "Cancel" in the progress window stops the download, and
// nothing more is said; once the download is done it does nothing, so a
// running installer is never left unwatched.
TEST(UpdateCheck, CancelStopsTheDownloadOnlyAndSaysNothing) {
  for (bool downloaded : {false, true}) {
    Check c;
    c.updater.found = std::optional<Release>(newer());
    c.ui.answer = true;
    if (downloaded) c.updater.reports = {{InstallStage::Downloading, 10, 10}, {InstallStage::Verifying}};
    c.updater.install_result = fail("the download was stopped");
    bool stopped = false;
    c.updater.while_installing = [&] {
      ASSERT_TRUE(c.ui.cancel);
      c.ui.cancel();
      stopped = c.updater.given.stop_requested();
    };
    ASSERT_TRUE(c.run());
    EXPECT_EQ(stopped, !downloaded);
    EXPECT_FALSE(c.ui.progress_open);
    // Cancelled: the offer only. After the download: the failure is said.
    EXPECT_EQ(c.ui.shown.size(), downloaded ? 2u : 1u);
    EXPECT_TRUE(c.installs.enter());  // a later install may start
    // A click that comes after the install ended changes nothing.
    c.ui.cancel();
  }
}

// The exit stops a download as before.
TEST(UpdateCheck, TheExitStillStopsTheDownload) {
  Check c;
  c.updater.found = std::optional<Release>(newer());
  c.ui.answer = true;
  c.updater.while_installing = [&c] { c.stop.request_stop(); };
  c.updater.install_result = fail("Zentavo is closing");
  ASSERT_TRUE(c.run());
  EXPECT_TRUE(c.updater.given.stop_requested());
  EXPECT_EQ(c.ui.shown.size(), 1u);
}

}  // namespace
}  // namespace zv::updates
