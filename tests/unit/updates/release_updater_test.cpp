/*
 * Drives ReleaseUpdater through a fake platform that serves manifests from a map, writes a small
 * installer to a temporary folder and counts downloads and runs. The check tests fill the map and
 * look at which address decided the answer. The install tests pass a Release with a signature from
 * TestSigner and follow it through download, verification, run and removal. Refusals are judged by
 * their exact error text and by the counters, which show how far the updater went before it
 * stopped. The last test uses the Minisign functions directly, without the updater.
 */
#include "updates/release_updater.hpp"

#include <gtest/gtest.h>

#include <map>

#include "../../support/temp_dir.hpp"
#include "test_signer.hpp"
#include "updates/minisign.hpp"

namespace zv::updates {
namespace {

// Manifests by address, one installer file, and a record of what ran.
struct FakePlatform final : ReleasePlatform {
  test::TempDir dir;
  std::map<std::string, Result<std::string>> manifests;
  std::vector<std::string> fetched;
  // Tests sign exactly these bytes, so a signature over them matches the file that
  // download_installer writes.
  std::string installer_bytes = "#!/bin/sh\necho installed\n";
  int runs = 0;
  int downloads = 0;
  bool discarded = false;

  // The address is recorded before the lookup, so a failed fetch counts as well. An address
  // without an entry acts as a server that does not answer, which is how tests make one address
  // fail.
  Result<std::string> fetch_manifest(const std::string& url, std::stop_token) override {
    fetched.push_back(url);
    auto found = manifests.find(url);
    return found == manifests.end() ? Result<std::string>(fail("could not connect"))
                                    : found->second;
  }
  Result<std::filesystem::path> download_installer(const std::string&, std::stop_token,
                                                   const DownloadProgress& progress) override {
    ++downloads;
    // One report is made, at half the size. The 25 bytes of the script give 12 of 25, as the
    // integer division rounds down.
    progress(installer_bytes.size() / 2, installer_bytes.size());
    // The file gets a folder of its own, because discard removes the installer's whole parent
    // folder.
    return dir.write("download/installer", installer_bytes);
  }
  Status run_installer(const std::filesystem::path&, std::stop_token) override {
    ++runs;
    return {};
  }
  // The flag tells a removal apart from a file that was never downloaded; both leave nothing on
  // disk.
  void discard(const std::filesystem::path& installer) override {
    discarded = true;
    std::filesystem::remove_all(installer.parent_path());
  }
};

std::string manifest(const std::string& version, const std::string& signature = "sig") {
  std::string escaped;
  // A Minisign signature has several lines, and a raw line break is not allowed inside a JSON
  // string, so each becomes a backslash and an n. Nothing else is escaped: a quote or a backslash
  // in the signature would break the manifest.
  for (char c : signature) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  return R"({"version": ")" + version + R"(", "notes": "n", "platforms": {"linux-x86_64": )" +
         R"({"url": "https://www.zentavo.com/z.run", "signature": ")" + escaped + R"("}}})";
}

void ignore(const InstallProgress&) {}

// The default key belongs to a signer created anew on each call and then dropped. It is enough for
// tests that only need a readable key; a test that installs must pass the key of the signer it
// keeps.
UpdaterConfig config(const std::string& key = test::TestSigner().key_setting()) {
  return {
      {"https://first/latest.json", "https://second/latest.json"}, key, "0.5.77", "linux-x86_64"};
}

TEST(ReleaseUpdater, TheSecondAddressWhenTheFirstDoesNotAnswer) {
  FakePlatform platform;
  // The first address has no entry, so its fetch fails and the updater has to move on.
  platform.manifests["https://second/latest.json"] = manifest("0.5.78");
  ReleaseUpdater updater(config(), platform);
  auto release = updater.check({});
  ASSERT_TRUE(release) << release.error();
  ASSERT_TRUE(release->has_value());
  EXPECT_EQ((*release)->version, "0.5.78");
  EXPECT_EQ((*release)->notes, "n");
  EXPECT_EQ(platform.fetched.size(), 2u);
}

TEST(ReleaseUpdater, TheSecondAddressWhenTheFirstAnswersBadly) {
  FakePlatform platform;
  // The fetch itself succeeds here, but the body is not JSON. An unreadable answer must lead to
  // the second address just as a failed fetch does.
  platform.manifests["https://first/latest.json"] = std::string("<html>");
  // 0.10.0 is newer than 0.5.77 only when the parts are compared as numbers, 10 against 5;
  // compared as text it would come out older.
  platform.manifests["https://second/latest.json"] = manifest("0.10.0");
  ReleaseUpdater updater(config(), platform);
  auto release = updater.check({});
  ASSERT_TRUE(release && release->has_value());
  EXPECT_EQ((*release)->version, "0.10.0");
}

TEST(ReleaseUpdater, TheFirstGoodAnswerDecides) {
  FakePlatform platform;
  // The same version as the running one is a good answer meaning no update. The second address
  // offers 0.6.0 but must not be asked, which the single fetch shows.
  platform.manifests["https://first/latest.json"] = manifest("0.5.77");
  platform.manifests["https://second/latest.json"] = manifest("0.6.0");
  ReleaseUpdater updater(config(), platform);
  auto release = updater.check({});
  ASSERT_TRUE(release);
  EXPECT_FALSE(release->has_value());
  EXPECT_EQ(platform.fetched.size(), 1u);
}

TEST(ReleaseUpdater, BothFailingGivesBothReasons) {
  FakePlatform platform;
  platform.manifests["https://first/latest.json"] = std::string("{}");
  ReleaseUpdater updater(config(), platform);
  auto release = updater.check({});
  ASSERT_FALSE(release);
  // The reasons are joined in the order of the addresses: the first answered with an empty object,
  // the second has no entry.
  EXPECT_EQ(release.error(), "the release manifest has no \"version\"; could not connect");
}

TEST(ReleaseUpdater, OlderOrEqualIsNoUpdate) {
  // 0.5.9 is the case that tests the comparison: 9 is less than 77, though as text it would sort
  // after 0.5.77.
  for (const char* version : {"0.5.77", "0.5.9", "0.4.99"}) {
    FakePlatform platform;
    platform.manifests["https://first/latest.json"] = manifest(version);
    ReleaseUpdater updater(config(), platform);
    auto release = updater.check({});
    ASSERT_TRUE(release) << version;
    EXPECT_FALSE(release->has_value()) << version;
  }
}

TEST(ReleaseUpdater, ASignedInstallerRuns) {
  test::TestSigner signer;
  FakePlatform platform;
  ReleaseUpdater updater(config(signer.key_setting()), platform);
  // The signer's default trusted comment names 0.5.78 and linux-x86_64, which has to agree with
  // the version here and the platform in config().
  Release release{"0.5.78", "", {"https://x/z.run", signer.sign(platform.installer_bytes)}};
  auto done = updater.download_and_install(release, {}, ignore);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(platform.runs, 1);
  // The download is removed after a successful run too, not only after a refusal.
  EXPECT_TRUE(platform.discarded);
}

TEST(ReleaseUpdater, EachStageIsReportedInOrder) {
  test::TestSigner signer;
  FakePlatform platform;
  ReleaseUpdater updater(config(signer.key_setting()), platform);
  std::vector<InstallProgress> seen;
  auto done = updater.download_and_install(
      {"0.5.78", "", {"https://x/z.run", signer.sign(platform.installer_bytes)}}, {},
      [&seen](const InstallProgress& p) { seen.push_back(p); });
  ASSERT_TRUE(done) << done.error();
  const std::uint64_t size = platform.installer_bytes.size();
  // The download entry is the fake's single report passed on unchanged, 12 of 25. The other two
  // stages have no amount to measure, so both their numbers are zero.
  EXPECT_EQ(seen, (std::vector<InstallProgress>{{InstallStage::Downloading, size / 2, size},
                                                {InstallStage::Verifying, 0, 0},
                                                {InstallStage::Installing, 0, 0}}));
}

// A signed installer is tied to the release it was signed for: a manifest
// cannot offer it as another version (a downgrade) or for another platform.
// These are refused before anything is downloaded.
TEST(ReleaseUpdater, TheSignatureMustNameTheReleaseAndThisPlatform) {
  test::TestSigner signer;
  struct Case {
    std::string offered;  // the manifest's version
    std::string trusted;  // the signature's trusted comment
    std::string error;    // empty: installed
  };
  // The signature is genuine in each case, so only the trusted comment and the versions decide. It
  // must hold exactly one version and one platform as separate words; other words are ignored.
  // Without a space, 0.5.78platform:linux-x86_64 is all one word and no platform is found.
  const Case cases[] = {
      {"0.5.78", "version:0.5.78 platform:linux-x86_64", ""},
      {"0.5.78", "timestamp:1 file:z.run version:0.5.78 platform:linux-x86_64 hashed", ""},
      // The old installer signed for 0.5.50, offered as 0.9.9.
      {"0.9.9", "version:0.5.50 platform:linux-x86_64",
       "the installer is signed as Zentavo 0.5.50 for linux-x86_64, not as the release 0.9.9 for "
       "linux-x86_64"},
      {"0.5.78", "version:0.5.78 platform:windows-x86_64",
       "the installer is signed as Zentavo 0.5.78 for windows-x86_64, not as the release 0.5.78 "
       "for linux-x86_64"},
      {"0.5.78", "timestamp:1 file:zentavo-0.5.78.run",
       "the installer's signature does not name one version and one platform"},
      {"0.5.78", "version:0.5.78 version:0.5.79 platform:linux-x86_64",
       "the installer's signature does not name one version and one platform"},
      {"0.5.78", "version:0.5.78platform:linux-x86_64",
       "the installer's signature does not name one version and one platform"},
      // Signed as what the manifest says, but not newer than the running one.
      {"0.5.77", "version:0.5.77 platform:linux-x86_64",
       "the installer's version 0.5.77 is not newer than this Zentavo 0.5.77"},
      {"0.5.9", "version:0.5.9 platform:linux-x86_64",
       "the installer's version 0.5.9 is not newer than this Zentavo 0.5.77"},
  };
  for (const Case& c : cases) {
    // A new platform for each case starts the counters at zero.
    FakePlatform platform;
    ReleaseUpdater updater(config(signer.key_setting()), platform);
    auto done = updater.download_and_install(
        {c.offered, "", {"https://x/z.run", signer.sign(platform.installer_bytes, true, c.trusted)}},
        {}, ignore);
    if (c.error.empty()) {
      EXPECT_TRUE(done) << c.trusted << ": " << done.error();
      EXPECT_EQ(platform.runs, 1) << c.trusted;
    } else {
      ASSERT_FALSE(done) << c.trusted;
      EXPECT_EQ(done.error(), c.error);
      // No download shows that the trusted comment was judged before the file was fetched, not
      // merely before it was run.
      EXPECT_EQ(platform.downloads, 0) << c.trusted;
      EXPECT_EQ(platform.runs, 0) << c.trusted;
    }
  }
}

TEST(ReleaseUpdater, AChangedTrustedCommentIsRefusedBeforeTheDownload) {
  test::TestSigner signer;
  FakePlatform platform;
  std::string signature = signer.sign(platform.installer_bytes, true,
                                      "version:0.5.50 platform:linux-x86_64");
  // The edit makes the comment name the offered release, so only the signature over the comment
  // can reveal it. The search cannot hit the encoded parts, since base64 has no dots.
  signature.replace(signature.find("0.5.50"), 6, "0.5.78");
  ReleaseUpdater updater(config(signer.key_setting()), platform);
  auto done = updater.download_and_install({"0.5.78", "", {"https://x/z.run", signature}}, {},
                                           ignore);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "the installer's signature has a changed trusted comment");
  EXPECT_EQ(platform.downloads, 0);
}

TEST(ReleaseUpdater, ABadSignatureNeverRunsAndTheFileIsRemoved) {
  test::TestSigner signer, other;
  struct Case {
    std::string signature;
    std::string error;
  };
  // It only supplies the installer bytes for the other signer; they are the same in each
  // FakePlatform.
  FakePlatform sample;
  // Both signers use the default trusted comment, which fits the release, so the first two cases
  // fail on the content and on the key and not on the version.
  const Case cases[] = {
      {signer.sign("something else"), "the installer's signature does not match it"},
      {other.sign(sample.installer_bytes),
       "the installer is signed with another key than Zentavo's"},
      {"not a signature", "the installer's signature is not a Minisign signature"},
  };
  for (const Case& c : cases) {
    FakePlatform platform;
    ReleaseUpdater updater(config(signer.key_setting()), platform);
    auto done = updater.download_and_install({"0.5.78", "", {"https://x/z.run", c.signature}}, {},
                                             ignore);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    EXPECT_EQ(platform.runs, 0);
    // This holds whether the file was removed or never fetched, so it fits refusals at either
    // point.
    EXPECT_FALSE(std::filesystem::exists(platform.dir / "download/installer"));
  }
}

TEST(ReleaseUpdater, AnInvalidKeySettingChecksAndDownloadsNothing) {
  FakePlatform platform;
  platform.manifests["https://first/latest.json"] = manifest("0.5.78");
  ReleaseUpdater updater(config("bm90IGEga2V5"), platform);
  auto release = updater.check({});
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error(), "the update public key is not a Minisign public-key file");
  // The manifest offers a newer version, so the empty list shows that the key is examined before
  // any address is tried.
  EXPECT_TRUE(platform.fetched.empty());
  auto done = updater.download_and_install({"0.5.78", "", {"https://x/z.run", "s"}}, {}, ignore);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "the update public key is not a Minisign public-key file");
  // Only download_installer creates this folder, so its absence means that no download began.
  EXPECT_FALSE(std::filesystem::exists(platform.dir / "download"));
}

TEST(Minisign, OwnSignaturesBothFormsAndTamperedParts) {
  test::TestSigner signer;
  auto key = parse_public_key_setting(signer.key_setting());
  ASSERT_TRUE(key) << key.error();
  // Minisign signs either a hash of the content or the content itself, and the two letters at the
  // start of the signature say which.
  for (bool prehashed : {true, false}) {
    auto signature = parse_signature(signer.sign("content", prehashed));
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(signature->prehashed, prehashed);
    EXPECT_TRUE(verify(*key, *signature, "content"));
    EXPECT_FALSE(verify(*key, *signature, "contenT"));
    // Each change is made on a copy, so the second one starts again from an intact signature.
    auto changed = *signature;
    // The signature over the content still matches; the second one, which also covers the trusted
    // comment, does not.
    changed.trusted_comment += "x";
    EXPECT_EQ(verify(*key, changed, "content").error(),
              "the installer's signature has a changed trusted comment");
    changed = *signature;
    // With the flag turned round, the same signature is checked against the content instead of its
    // hash, or the reverse, and must fail.
    changed.prehashed = !prehashed;
    EXPECT_FALSE(verify(*key, changed, "content"));
  }
}

}  // namespace
}  // namespace zv::updates
