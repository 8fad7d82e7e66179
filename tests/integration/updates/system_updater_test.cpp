// The updater service against real loopback HTTP servers through libcurl,
// with real installer programs.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "../../support/temp_dir.hpp"
#include "../../unit/updates/test_signer.hpp"
#include "loopback_http.hpp"
#include "platform/fs/file.hpp"
#include "platform/net/http_fetch.hpp"
#include "platform/net/loopback.hpp"
#include "updates/release_updater.hpp"
#include "updates/system_release_platform.hpp"

namespace zv::updates {
namespace {

using namespace std::chrono_literals;

// Short limits so a stalled server fails the test quickly.
SystemLimits quick_limits() {
  // Limits not set here keep their defaults.
  SystemLimits limits;
  limits.manifest.connect = 5s;
  limits.manifest.stall = 2s;
  limits.installer.connect = 5s;
  limits.installer.stall = 2s;
  limits.installer_run = 60s;
  return limits;
}

// Quotes a text for JSON, escaping only newlines, double quotes and backslashes. That is enough
// for a signature, whose several lines must become one JSON string; text with other control
// characters would not give valid JSON.
std::string json_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '"' || c == '\\')
      out += std::string("\\") + c;
    else
      out += c;
  }
  return out + "\"";
}

// Builds a manifest with a single platform, the same one World::config() names. The version and
// address go in unescaped, so they must hold no quotes or backslashes; only the signature is
// escaped.
std::string manifest(const std::string& version, const std::string& url,
                     const std::string& signature) {
  return R"({"version": ")" + version +
         R"(", "notes": "Faster bills.", "platforms": {"linux-x86_64": {"url": ")" + url +
         R"(", "signature": )" + json_text(signature) + "}}}";
}

void ignore(const InstallProgress&) {}

// Nothing listens on this port (it was free a moment ago).
std::string unreachable_url() {
  auto port = platform::free_local_port();
  // This returns a string, so the ASSERT macros, which need a void function, cannot be used here.
  if (!port) std::abort();
  return "http://127.0.0.1:" + std::to_string(*port) + "/download/latest.json";
}

// Everything one test needs. The order of members matters: dir comes first because the TMPDIR
// override and both paths are built from it, and it is destroyed last, after the server has joined
// its threads.
struct World {
  test::TempDir dir;
  test::ScopedEnv tmp{"TMPDIR", dir.path().c_str()};
  test::TestSigner signer;
  test::LoopbackHttp server;
  std::stop_source stop;
  // Only a path: nothing here creates the folder.
  std::filesystem::path install = dir / "install";
  std::filesystem::path marker = dir / "installer-ran";

  // An installer that records its arguments in the marker file.
  std::string installer(int exit_code = 0, std::string_view says = "") {
    // Writes one argument per line, so the marker shows both that the script ran and how it was
    // called. The message goes to stderr inside single quotes, so it must not contain one.
    return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker.string() + "'\necho '" +
           std::string(says) + "' >&2\nexit " + std::to_string(exit_code) + "\n";
  }

  // The running version is 0.5.77, which makes the 0.5.78 used by the tests an update. Tests that
  // call download_and_install() directly pass no addresses.
  UpdaterConfig config(std::vector<std::string> urls) {
    return {std::move(urls), signer.key_setting(), "0.5.77", "linux-x86_64"};
  }
  // Download folders left in the temporary folder.
  int leftovers() {
    int n = 0;
    // Looks only at the top level of the folder; each matching name adds 1.
    for (auto& entry : std::filesystem::directory_iterator(dir.path()))
      n += entry.path().filename().string().starts_with("zentavo-update");
    return n;
  }
};

TEST(SystemUpdater, TheSecondAddressAnswersWhenTheFirstIsUnreachable) {
  World w;
  // "sig" is no real signature, yet the check succeeds: checking for a release does not verify the
  // installer's signature.
  w.server.route("/zentavo/download/latest.json",
                 {200, manifest("0.5.78", w.server.url("/z.run"), "sig")});
  SystemReleasePlatform platform(w.install, quick_limits());
  ReleaseUpdater updater(
      w.config({unreachable_url(), w.server.url("/zentavo/download/latest.json")}), platform);
  auto release = updater.check({});
  ASSERT_TRUE(release) << release.error();
  // The outer result says whether the check worked, the inner one whether it found a release; both
  // must hold before the fields are read.
  ASSERT_TRUE(release->has_value());
  EXPECT_EQ((*release)->version, "0.5.78");
  EXPECT_EQ((*release)->notes, "Faster bills.");
}

TEST(SystemUpdater, BadManifestsAndErrorStatusesFailWithTheirReasons) {
  World w;
  w.server.route("/a.json", {200, "<html>not json</html>"});
  w.server.route("/b.json", {500, "{}"});
  SystemReleasePlatform platform(w.install, quick_limits());
  ReleaseUpdater updater(w.config({w.server.url("/a.json"), w.server.url("/b.json")}), platform);
  auto release = updater.check({});
  ASSERT_FALSE(release);
  // When every address fails, the reasons are joined with "; " in the order of the addresses. The
  // second body is valid JSON, so its failure comes from the status alone.
  EXPECT_EQ(release.error(), "the release manifest is not JSON; the release manifest at " +
                                 w.server.url("/b.json") +
                                 " could not be read: the server answered with status 500");
}

TEST(SystemUpdater, AStalledServerFailsWithinTheStallLimit) {
  World w;
  w.server.route("/latest.json", {.stall = true});
  SystemReleasePlatform platform(w.install, quick_limits());
  // The same address twice makes both attempts stall, so the time covers two stall limits of 2
  // seconds, not one.
  ReleaseUpdater updater(w.config({w.server.url("/latest.json"), w.server.url("/latest.json")}),
                         platform);
  auto started = std::chrono::steady_clock::now();
  auto release = updater.check({});
  ASSERT_FALSE(release);
  EXPECT_NE(release.error().find("could not be read"), std::string::npos) << release.error();
  // The server counts a request before it stalls, so 2 shows that the second address was tried
  // after the first gave up.
  EXPECT_EQ(w.server.hits("/latest.json"), 2);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

// A stop request ends a transfer at once, though the server says nothing
// and curl's own limits are minutes away.
TEST(SystemUpdater, AStopRequestEndsAStalledTransferAtOnce) {
  World w;
  w.server.route("/latest.json", {.stall = true});
  std::stop_source stop;
  // Far longer than the test should take, so a quick end can only come from the stop request.
  platform::FetchLimits limits{.connect = 300s, .stall = 300s};
  std::chrono::steady_clock::time_point asked;
  std::thread stopper([&] {
    // Gives the transfer time to reach the silent server, so that the stop arrives while it is
    // waiting.
    std::this_thread::sleep_for(300ms);
    asked = std::chrono::steady_clock::now();
    stop.request_stop();
  });
  auto body = platform::http_get(w.server.url("/latest.json"), limits, {.stop = stop.get_token()});
  // Taken before the join, so the thread's own ending is not measured. The join then makes it
  // sound to read the time the thread wrote.
  auto ended = std::chrono::steady_clock::now();
  stopper.join();
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "Zentavo is closing");
  // Within a fraction of curl's own one-second progress tick.
  EXPECT_LT(ended - asked, 500ms);
}

TEST(SystemUpdater, ADownloadThatEndsEarlyLeavesNothingAndRunsNothing) {
  World w;
  std::string installer = w.installer();
  // Sends the first 10 bytes but declares the full length, so the connection closes while the
  // client still expects the rest.
  w.server.route("/z.run", {200, installer.substr(0, 10), installer.size() - 10});
  SystemReleasePlatform platform(w.install, quick_limits());
  ReleaseUpdater updater(w.config({}), platform);
  // The signature covers the complete installer, so the expected error must come from the
  // download, not from verification.
  auto done = updater.download_and_install(
      {"0.5.78", "", {w.server.url("/z.run"), w.signer.sign(installer)}}, {}, ignore);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("the installer could not be downloaded: ")) << done.error();
  EXPECT_FALSE(std::filesystem::exists(w.marker));
  EXPECT_EQ(w.leftovers(), 0);
}

TEST(SystemUpdater, AnInstallerWithABadSignatureNeverRuns) {
  World w;
  std::string installer = w.installer();
  w.server.route("/z.run", {200, installer});
  test::TestSigner other;
  // Three ways to be wrong: a signature over one extra byte, one by another key, and one over the
  // right bytes with a character added to the end of its text.
  for (const std::string& signature : {w.signer.sign(installer + " "), other.sign(installer),
                                       w.signer.sign(installer, true, "x") + "x"}) {
    SystemReleasePlatform platform(w.install, quick_limits());
    ReleaseUpdater updater(w.config({}), platform);
    auto done = updater.download_and_install({"0.5.78", "", {w.server.url("/z.run"), signature}},
                                             {}, ignore);
    ASSERT_FALSE(done);
    // The script writes the marker as its first action, so a missing marker means it was not run.
    EXPECT_FALSE(std::filesystem::exists(w.marker)) << done.error();
    EXPECT_EQ(w.leftovers(), 0);
  }
}

TEST(SystemUpdater, ASignedInstallerRunsPassivelyOverThisInstallation) {
  World w;
  std::string installer = w.installer();
  w.server.route("/z.run", {200, installer});
  SystemReleasePlatform platform(w.install, quick_limits());
  ReleaseUpdater updater(w.config({}), platform);
  auto done = updater.download_and_install(
      {"0.5.78", "", {w.server.url("/z.run"), w.signer.sign(installer)}}, {}, ignore);
  ASSERT_TRUE(done) << done.error();
  ASSERT_TRUE(std::filesystem::exists(w.marker));
  // The script received exactly three arguments, the last being the installation folder given to
  // the platform.
  EXPECT_EQ(test::read_file(w.marker), "--passive\n--target\n" + w.install.string() + "\n");
  EXPECT_EQ(w.leftovers(), 0);
}

TEST(SystemUpdater, AFailingInstallerGivesItsLastLine) {
  World w;
  // Exits with 2 after writing the message to stderr; the updater's error is expected to carry
  // that line after its own prefix.
  std::string installer =
      w.installer(2, "Zentavo cannot be updated here: the folder is read-only.");
  w.server.route("/z.run", {200, installer});
  SystemReleasePlatform platform(w.install, quick_limits());
  ReleaseUpdater updater(w.config({}), platform);
  auto done = updater.download_and_install(
      {"0.5.78", "", {w.server.url("/z.run"), w.signer.sign(installer)}}, {}, ignore);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(),
            "the installer failed: Zentavo cannot be updated here: the folder is read-only.");
  EXPECT_EQ(w.leftovers(), 0);
}

// At exit the wait for a running installer ends at once; the installer is
// left to finish, as stopping it half-way would do more harm.
TEST(SystemUpdater, AStopRequestEndsTheWaitForTheInstallerAndLeavesItRunning) {
  World w;
  // Like the real installer, it reads its own file again after a while.
  std::string installer =
      "#!/bin/sh\nsleep 2\ncat \"$0\" > /dev/null && touch '" + w.marker.string() + "'\n";
  w.server.route("/z.run", {200, installer});
  SystemReleasePlatform platform(w.install, quick_limits());
  ReleaseUpdater updater(w.config({}), platform);
  std::stop_source stop;
  std::chrono::steady_clock::time_point asked;
  std::thread stopper;
  auto done = updater.download_and_install(
      {"0.5.78", "", {w.server.url("/z.run"), w.signer.sign(installer)}}, stop.get_token(),
      [&](const InstallProgress& progress) {
        // Earlier stages must not start the thread. Installing has to be reported exactly once:
        // assigning over a running std::thread ends the program, and joining one that was never
        // started throws.
        if (progress.stage != InstallStage::Installing) return;
        stopper = std::thread([&] {
          // Places the stop well inside the script's sleep of 2 seconds, while the updater is
          // waiting for it.
          std::this_thread::sleep_for(200ms);
          asked = std::chrono::steady_clock::now();
          stop.request_stop();
        });
      });
  auto ended = std::chrono::steady_clock::now();
  stopper.join();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Zentavo is closing");
  EXPECT_LT(ended - asked, 1s);
  // About 200 ms plus less than a second have passed since the script started, so it should still
  // be asleep and the marker absent.
  EXPECT_FALSE(std::filesystem::exists(w.marker));
  // Polls with a generous deadline for slow machines. The wait must also finish before World goes,
  // as the marker lies in its folder.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!std::filesystem::exists(w.marker) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  // The script touches the marker only if reading its own file worked, so this also shows that the
  // download was not deleted under the running installer.
  EXPECT_TRUE(std::filesystem::exists(w.marker));
}

TEST(SystemUpdater, TheDownloadIsPrivateToTheUser) {
  World w;
  w.server.route("/z.run", {200, "bytes"});
  SystemReleasePlatform platform(w.install, quick_limits());
  // Calls the platform directly, without the updater, so the unsigned bytes are kept and their
  // permissions can be examined.
  auto file = platform.download_installer(w.server.url("/z.run"), {}, nullptr);
  ASSERT_TRUE(file) << file.error();
  // The owner's execute bit is needed because the installer is run as a program; group and others
  // get nothing, on the file or its folder.
  EXPECT_EQ(test::mode_of(*file), 0700u);
  EXPECT_EQ(test::mode_of(file->parent_path()), 0700u);
  EXPECT_EQ(test::read_file(*file), "bytes");
  // Takes the file's path but must remove the download folder around it too, which is what
  // leftovers() counts.
  platform.discard(*file);
  EXPECT_EQ(w.leftovers(), 0);
}

}  // namespace
}  // namespace zv::updates
