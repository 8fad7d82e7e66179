#include "updates/update_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updates/update_texts.hpp"

namespace zv::updates {
namespace {

constexpr const char* warning = "\n\nZentavo will restart. Finish the sale you are on first.";

TEST(UpdateTexts, OfferWithNotesTrimmedAtBothEndsOnly) {
  EXPECT_EQ(
      offer_message("0.5.78", " \n\tFaster bills.\n\nNew stock report.\n  Indented line.\n\n "),
      std::string("Zentavo 0.5.78 is ready to install.\n\nFaster bills.\n\nNew stock report.\n"
                  "  Indented line.") +
          warning);
}

TEST(UpdateTexts, OfferWithoutNotesIsOneLineAndTheWarning) {
  for (const char* notes : {"", " ", "\n\n\t \r\n"})
    EXPECT_EQ(offer_message("0.5.78", notes),
              std::string("Zentavo 0.5.78 is ready to install.") + warning);
}

TEST(UpdateTexts, CheckMessages) {
  EXPECT_EQ(latest_version_message("0.5.77"), "Zentavo 0.5.77 is the latest version.");
  EXPECT_EQ(could_not_check_message("Could not resolve host: www.zentavo.com"),
            "Zentavo could not check for updates just now. Check the internet and try again.\n\n"
            "(Could not resolve host: www.zentavo.com)");
  EXPECT_EQ(skipped_line("no network"), "update check skipped: no network\n");
}

// An updater with set answers, counting installs.
struct FakeUpdater final : Updater {
  Result<std::optional<Release>> found = std::optional<Release>();
  Status install_result;
  int installs = 0;
  int checks = 0;
  bool by_package = false;
  Result<std::optional<Release>> check() override {
    ++checks;
    return found;
  }
  bool updated_by_package_manager() const override { return by_package; }
  Status download_and_install(const Release&) override {
    ++installs;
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
  int restarts = 0;
  bool ask(const Message& m, std::string_view yes, std::string_view no) override {
    shown.push_back({"ask", m, std::string(yes), std::string(no)});
    return answer;
  }
  void show(const Message& m) override { shown.push_back({"show", m, "", ""}); }
  void restart() override { ++restarts; }
};

Release newer() { return Release{"0.5.78", "Faster bills.", {"https://a/b", "sig"}}; }

TEST(UpdateCheck, NothingNewerIsNoUpdateAndAsksNothing) {
  FakeUpdater updater;
  FakeUi ui;
  auto result = run_update_check(updater, ui);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, CheckResult::NoUpdate);
  EXPECT_TRUE(ui.shown.empty());
}

TEST(UpdateCheck, LaterInstallsNothing) {
  FakeUpdater updater;
  updater.found = std::optional<Release>(newer());
  FakeUi ui;
  auto result = run_update_check(updater, ui);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, CheckResult::Offered);
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].kind, "ask");
  EXPECT_EQ(ui.shown[0].message.title, "Update available");
  EXPECT_EQ(ui.shown[0].message.text,
            std::string("Zentavo 0.5.78 is ready to install.\n\nFaster bills.") + warning);
  EXPECT_EQ(ui.shown[0].yes, "Install and restart");
  EXPECT_EQ(ui.shown[0].no, "Later");
  EXPECT_EQ(updater.installs, 0);
  EXPECT_EQ(ui.restarts, 0);
}

TEST(UpdateCheck, InstallAndRestart) {
  FakeUpdater updater;
  updater.found = std::optional<Release>(newer());
  FakeUi ui;
  ui.answer = true;
  ASSERT_TRUE(run_update_check(updater, ui));
  EXPECT_EQ(updater.installs, 1);
  EXPECT_EQ(ui.restarts, 1);
}

TEST(UpdateCheck, AFailedInstallIsAFailureWithoutRestart) {
  FakeUpdater updater;
  updater.found = std::optional<Release>(newer());
  updater.install_result = fail("the installer's signature does not match it");
  FakeUi ui;
  ui.answer = true;
  auto result = run_update_check(updater, ui);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the installer's signature does not match it");
  EXPECT_EQ(ui.restarts, 0);
}

TEST(InteractiveCheck, ShowsTheLatestVersionOrTheFailure) {
  {
    FakeUpdater updater;
    FakeUi ui;
    run_interactive_check(updater, ui, "0.5.77");
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].kind, "show");
    EXPECT_EQ(ui.shown[0].message.title, "Check for Updates");
    EXPECT_EQ(ui.shown[0].message.text, "Zentavo 0.5.77 is the latest version.");
  }
  {
    FakeUpdater updater;
    updater.found = fail("Could not connect to server");
    FakeUi ui;
    run_interactive_check(updater, ui, "0.5.77");
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].message.title, "Check for Updates");
    EXPECT_EQ(ui.shown[0].message.text,
              "Zentavo could not check for updates just now. Check the internet and try "
              "again.\n\n(Could not connect to server)");
    EXPECT_TRUE(ui.shown[0].message.error);
  }
  {
    // Offered and declined: nothing more is shown.
    FakeUpdater updater;
    updater.found = std::optional<Release>(newer());
    FakeUi ui;
    run_interactive_check(updater, ui, "0.5.77");
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].kind, "ask");
  }
}

TEST(BackgroundCheck, AFailureIsOneLineAndNothingShown) {
  FakeUpdater updater;
  updater.found = fail("no network");
  FakeUi ui;
  std::string output;
  run_background_check(updater, ui, [&output](std::string_view line) { output += line; });
  EXPECT_EQ(output, "update check skipped: no network\n");
  EXPECT_TRUE(ui.shown.empty());

  updater.found = std::optional<Release>();
  output.clear();
  run_background_check(updater, ui, [&output](std::string_view line) { output += line; });
  EXPECT_EQ(output, "");
  EXPECT_TRUE(ui.shown.empty());
}

TEST(PackagedCopy, LeavesUpdatesToThePackageManagerWithoutAsking) {
  FakeUpdater updater;
  updater.by_package = true;
  updater.found = std::optional<Release>(newer());
  FakeUi ui;
  ui.answer = true;
  run_interactive_check(updater, ui, "0.5.77");
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].kind, "show");
  EXPECT_EQ(ui.shown[0].message.title, "Check for Updates");
  EXPECT_EQ(ui.shown[0].message.text, package_manager_message());
  EXPECT_FALSE(ui.shown[0].message.error);

  std::string output;
  run_background_check(updater, ui, [&output](std::string_view line) { output += line; });
  EXPECT_EQ(output, "");
  EXPECT_EQ(ui.shown.size(), 1u);
  // Nothing was fetched, offered or installed.
  EXPECT_EQ(updater.checks, 0);
  EXPECT_EQ(updater.installs, 0);
  EXPECT_EQ(ui.restarts, 0);
}

}  // namespace
}  // namespace zv::updates
