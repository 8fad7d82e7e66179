/*
 * Checks three sets of rules for running the local engine: whether to restart it after it ended,
 * what to tell the user when a database upgrade failed, and which program, folder and environment
 * it is launched with. Times are passed in as values and no engine is started, so the limit of 300
 * seconds is tested without waiting. RestartPolicy remembers past restarts, so the order of calls
 * on one policy matters.
 */
#include <gtest/gtest.h>

#include <thread>

#include "../../support/temp_dir.hpp"
#include "local/engine_launch.hpp"
#include "local/restart_policy.hpp"
#include "local/upgrade_report.hpp"

namespace zv::local {
namespace {

using platform::ReadyWait;
using test::TempDir;
using Clock = RestartPolicy::Clock;
using std::chrono::seconds;

TEST(RestartPolicy, ExitCodesAndTheLimitOfThreeIn300Seconds) {
  const Clock::time_point t0{};
  RestartPolicy policy;
  // Code 75 never counts, however often.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(policy.on_engine_ended(75, t0), RestartDecision::Restart);
  // Three ordinary ends are restarted, the fourth within 300 s is not.
  EXPECT_EQ(policy.on_engine_ended(1, t0), RestartDecision::Restart);
  // An end without any exit code counts like an ordinary one.
  EXPECT_EQ(policy.on_engine_ended(std::nullopt, t0 + seconds(10)), RestartDecision::Restart);
  EXPECT_EQ(policy.on_engine_ended(0, t0 + seconds(20)), RestartDecision::Restart);
  // Restarts at 0, 10 and 20 s have filled the limit of three.
  EXPECT_EQ(policy.on_engine_ended(1, t0 + seconds(299)), RestartDecision::StayDown);
  // Code 75 is restarted even with the limit reached, and leaves no entry: otherwise the next call
  // would be refused.
  EXPECT_EQ(policy.on_engine_ended(75, t0 + seconds(299)), RestartDecision::Restart);
  // 300 whole seconds after the first restart it drops out of the record.
  EXPECT_EQ(policy.on_engine_ended(1, t0 + seconds(300)), RestartDecision::Restart);
  // The record now holds 10, 20 and 300 s, three again; the refusal at 299 s was not entered.
  EXPECT_EQ(policy.on_engine_ended(1, t0 + seconds(305)), RestartDecision::StayDown);
  // At 320 s the entries of 10 and 20 s are both at least 300 s old, which leaves room again.
  EXPECT_EQ(policy.on_engine_ended(1, t0 + seconds(320)), RestartDecision::Restart);
}

TEST(RestartPolicy, CodeThreeStaysDown) {
  RestartPolicy policy;
  // Code 3 is final even at the first end, with an empty record.
  EXPECT_EQ(policy.on_engine_ended(3, Clock::time_point{}), RestartDecision::StayDown);
}

TEST(RestartPolicy, TimeJustUnder300WholeSecondsStillCounts) {
  const Clock::time_point t0{};
  RestartPolicy policy;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(policy.on_engine_ended(1, t0), RestartDecision::Restart);
  // 299.999 s are cut down to 299 whole seconds, so the three restarts still count.
  EXPECT_EQ(policy.on_engine_ended(1, t0 + seconds(300) - std::chrono::milliseconds(1)),
            RestartDecision::StayDown);
}

TEST(UpgradeReport, MessagesFromTheReportsText) {
  // Only the JSON value true counts for failed and restored; the string "true" does not. An error
  // that is no string reads as unknown error, and a missing or null backup leaves the path empty.
  // Text that is not an object with failed set to true gives no message.
  struct Case {
    const char* report;
    std::optional<std::string> message;
  } cases[] = {
      {R"({"failed":true,"error":"disk full","restored":true})",
       "This update could not change your database (disk full). Nothing was lost: your data is "
       "exactly as it was before the update. Please reinstall the previous version and tell us."},
      {R"({"failed":true,"error":"bad step 7","restored":false,"backup":"/b/x.sql"})",
       "This update could not change your database (bad step 7). A complete backup was taken "
       "first: /b/x.sql"},
      {R"({"failed":true})",
       "This update could not change your database (unknown error). A complete backup was taken "
       "first: "},
      {R"({"failed":true,"error":5,"backup":null,"restored":"true","extra":[]})",
       "This update could not change your database (unknown error). A complete backup was taken "
       "first: "},
      {R"({"failed":"true","error":"x"})", std::nullopt},
      {R"({"failed":false,"error":"x"})", std::nullopt},
      {R"({"error":"x"})", std::nullopt},
      {R"([{"failed":true}])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(upgrade_report_message(c.report), c.message) << c.report;
}

TEST(UpgradeReport, OnlyAFreshReportAfterTheEngineExited) {
  TempDir data;
  const std::string report = R"({"failed":true,"error":"e","restored":true})";
  // No report at all.
  EXPECT_FALSE(upgrade_failure_message(ReadyWait::Exited, data.path(),
                                       std::filesystem::file_time_type::clock::now()));
  const auto file = data.write("files/upgrade-report.json", report);
  // Taking the file's own time instead of the clock makes the equal and the one-nanosecond case
  // exact.
  const auto written = std::filesystem::last_write_time(file);
  EXPECT_TRUE(upgrade_failure_message(ReadyWait::Exited, data.path(), written));  // equal: fresh
  // The last argument is the earliest write time accepted, so a report written a second after it
  // is fresh.
  EXPECT_TRUE(upgrade_failure_message(ReadyWait::Exited, data.path(), written - seconds(1)));
  EXPECT_FALSE(upgrade_failure_message(ReadyWait::Exited, data.path(),
                                       written + std::chrono::nanoseconds(1)));  // stale
  // The report is fresh here, so only the way the wait ended decides.
  EXPECT_FALSE(upgrade_failure_message(ReadyWait::TimedOut, data.path(), written - seconds(1)));
  EXPECT_FALSE(upgrade_failure_message(ReadyWait::Ready, data.path(), written - seconds(1)));
}

TEST(EngineLaunch, TwentyVariablesInOrder) {
  const RuntimeLayout layout{"/i/local-runtime/mariadb", "/i/local-runtime/engine/zentavo-engine",
                             "/i/local-runtime/engine/app", "/i/local-runtime/dashboard"};
  // DB_ROOT_PASSWORD goes in but is not in the expected environment: the engine logs in with its
  // own database account and is not handed root's password.
  const SecretPairs secrets = {{"DB_ROOT_PASSWORD", "root"},
                               {"DB_PASSWORD", "dbpw"},
                               {"ACCESS_TOKEN_SECRET", "access"},
                               {"JWT_SECRET", "jwt"}};
  // The ports are named at the call, because swapped numbers would still compile.
  auto launch = make_engine_launch(layout, "/d/local", {.engine = 4100, .database = 4200}, secrets,
                                   "0.5.77", 321,
                                   {{"ZENTAVO_CLOUD_URL", "https://books.example"},
                                    {"ZENTAVO_MODE_FILE", "/d/mode"}});
  EXPECT_EQ(launch.program, "/i/local-runtime/engine/zentavo-engine");
  EXPECT_EQ(launch.working_dir, "/d/local");
  EXPECT_EQ(launch.log_file, "/d/local/engine.log");
  // Pairs are compared in order and in full, so a moved, added or dropped variable fails. The two
  // extra pairs from the call follow at the end, after the 18 that make_engine_launch builds.
  EXPECT_EQ(launch.environment, (EnvironmentPairs{
                                    {"ZENTAVO_MODE", "local"},
                                    {"NODE_ENV", "local"},
                                    {"PORT", "4100"},
                                    {"DB_HOST", "127.0.0.1"},
                                    {"DB_PORT", "4200"},
                                    {"DB_USER", "engine"},
                                    {"DB_PASSWORD", "dbpw"},
                                    {"DB_NAME", "zentavo"},
                                    {"ACCESS_TOKEN_SECRET", "access"},
                                    {"JWT_SECRET", "jwt"},
                                    {"REFRESH_TOKEN_SECRET", ""},
                                    {"COOKIE_DOMAIN", ""},
                                    {"DISABLE_RECURRING", "1"},
                                    {"ZENTAVO_APP_ROOT", "/i/local-runtime/engine/app"},
                                    {"ZENTAVO_DASHBOARD_DIR", "/i/local-runtime/dashboard"},
                                    {"ZENTAVO_DATA_DIR", "/d/local/files"},
                                    {"ZENTAVO_APP_VERSION", "0.5.77"},
                                    {"ZENTAVO_PARENT_PID", "321"},
                                    {"ZENTAVO_CLOUD_URL", "https://books.example"},
                                    {"ZENTAVO_MODE_FILE", "/d/mode"},
                                }));
  // The address joins the loopback host with the engine's port, not the database's.
  EXPECT_EQ(engine_address(4100), "http://127.0.0.1:4100/");
}

}  // namespace
}  // namespace zv::local
