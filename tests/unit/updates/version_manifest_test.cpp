#include <gtest/gtest.h>

#include "updates/manifest.hpp"
#include "updates/version.hpp"

namespace zv::updates {
namespace {

TEST(Version, ComparesNumberByNumber) {
  struct Case {
    const char* older;
    const char* newer;
  };
  for (const Case& c : {Case{"0.9.9", "0.10.0"}, Case{"0.5.77", "0.5.78"}, Case{"0.5.77", "1.0.0"},
                        Case{"1.9.100", "1.10.0"}, Case{"0.0.9", "0.0.10"}}) {
    auto older = parse_version(c.older);
    auto newer = parse_version(c.newer);
    ASSERT_TRUE(older && newer) << c.older << " " << c.newer;
    EXPECT_LT(*older, *newer) << c.older << " < " << c.newer;
  }
  EXPECT_EQ(*parse_version("0.5.77"), *parse_version("0.5.077"));
}

TEST(Version, RefusesWhatIsNotThreeNumbers) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "1..3", "1.2.", ".1.2", "v1.2.3", "1.2.3-rc1",
                           "1.2.+3", " 1.2.3", "1.2.3 ", "1.-2.3", "4294967296.0.0"})
    EXPECT_FALSE(parse_version(text)) << '"' << text << '"';
  EXPECT_TRUE(parse_version("4294967295.0.0"));
}

constexpr const char* good = R"({
  "version": "0.5.78",
  "notes": "Faster bills.",
  "platforms": {
    "linux-x86_64": {"url": "https://www.zentavo.com/download/z.run", "signature": "sig"},
    "windows-x86_64": {"url": "https://www.zentavo.com/download/z.exe", "signature": "sig2"}
  },
  "published": "2026-12-01"
})";

TEST(Manifest, ReadsVersionNotesAndTheInstallers) {
  auto manifest = parse_manifest(good);
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version_text, "0.5.78");
  EXPECT_EQ(manifest->version, (Version{0, 5, 78}));
  EXPECT_EQ(manifest->notes, "Faster bills.");
  auto installer = installer_for(*manifest, "linux-x86_64");
  ASSERT_TRUE(installer) << installer.error();
  EXPECT_EQ(installer->url, "https://www.zentavo.com/download/z.run");
  EXPECT_EQ(installer->signature, "sig");
}

TEST(Manifest, NotesMayBeMissingOrNull) {
  for (const char* notes : {"", R"("notes": null,)"}) {
    std::string text = std::string(R"({"version": "1.0.0",)") + notes + R"("platforms": {}})";
    auto manifest = parse_manifest(text);
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->notes, "");
  }
}

TEST(Manifest, UnknownPlatformHasNoInstaller) {
  auto manifest = parse_manifest(good);
  ASSERT_TRUE(manifest);
  auto installer = installer_for(*manifest, "linux-riscv64");
  ASSERT_FALSE(installer);
  EXPECT_EQ(installer.error(), "the release 0.5.78 has no installer for linux-riscv64");
}

TEST(Manifest, RefusesMissingMembersWrongTypesAndUnsafeAddresses) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {"", "the release manifest is not JSON"},
      {"{\"version\": \"1.0.0\"", "the release manifest is not JSON"},
      {"[]", "the release manifest is not a JSON object"},
      {R"({"platforms": {}})", "the release manifest has no \"version\""},
      {R"({"version": 1, "platforms": {}})", "the release manifest's \"version\" is not text"},
      {R"({"version": "1.0", "platforms": {}})",
       "the release manifest's version \"1.0\" is not a version of three numbers"},
      {R"({"version": "1.0.0"})", "the release manifest has no \"platforms\""},
      {R"({"version": "1.0.0", "platforms": []})",
       "the release manifest's \"platforms\" is not an object"},
      {R"({"version": "1.0.0", "notes": ["a"], "platforms": {}})",
       "the release manifest's \"notes\" is not text"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": "https://a/b"}})",
       "the release manifest's entry for linux-x86_64 is not an object"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"signature": "s"}}})",
       "the release manifest has no \"url\" for linux-x86_64"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "https://a/b"}}})",
       "the release manifest has no \"signature\" for linux-x86_64"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "https://a/b", "signature": 5}}})",
       "the release manifest's \"signature\" for linux-x86_64 is not text"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "http://a.example/b", "signature": "s"}}})",
       "the release manifest's installer address for linux-x86_64 is not https"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "file:///tmp/x", "signature": "s"}}})",
       "the release manifest's installer address for linux-x86_64 is not https"},
  };
  for (const Case& c : cases) {
    auto manifest = parse_manifest(c.json);
    ASSERT_FALSE(manifest) << c.json;
    EXPECT_EQ(manifest.error(), c.error) << c.json;
  }
}

TEST(Manifest, AddressesAreHttpsOrLoopbackHttp) {
  for (const char* ok : {"https://www.zentavo.com/x", "http://127.0.0.1:8080/x",
                         "http://localhost/x", "http://[::1]:9/x"})
    EXPECT_TRUE(allowed_update_address(ok)) << ok;
  for (const char* refused : {"http://www.zentavo.com/x", "http://127.0.0.2/x", "ftp://127.0.0.1/x",
                              "file:///x", "not an address", "http://localhost.evil.example/x"})
    EXPECT_FALSE(allowed_update_address(refused)) << refused;
}

}  // namespace
}  // namespace zv::updates
