/*
 * Checks that the engine file is accepted only when its bytes hash to the expected digest, and
 * that failures carry the right message. A file that cannot be opened is reported as missing with
 * the system's reason, a read error gives the system's text alone, and wrong content gives the
 * message about damaged files. The tests work in a temporary folder, except the last, which takes
 * the engine staged under the build folder.
 */
#include "local/engine_integrity.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "../support/temp_dir.hpp"

namespace zv::local {
namespace {

using test::TempDir;

constexpr const char* damaged =
    "Zentavo's own files have been changed or damaged. Please reinstall Zentavo — your books are "
    "not affected.";
// SHA-256 of "engine bytes\n".
constexpr const char* engine_digest =
    "611d189adff6a2c5c817c63a45592118576b86fcd65da95bbe450c0f544875bd";

TEST(EngineIntegrity, MissingFileNamesTheSystemsReason) {
  TempDir dir;
  auto result = verify_engine_file(dir / "zentavo-engine", engine_digest);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "the engine is missing (No such file or directory) — please reinstall Zentavo");
}

TEST(EngineIntegrity, UnreadableFileIsMissing) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  auto file = dir.write("zentavo-engine", "engine bytes\n");
  std::filesystem::permissions(file, std::filesystem::perms::none);
  auto result = verify_engine_file(file, engine_digest);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the engine is missing (Permission denied) — please reinstall Zentavo");
}

TEST(EngineIntegrity, PathThroughAFileIsMissing) {
  // Unlike permissions, this stops root too.
  TempDir dir;
  // A regular file in the middle of the path makes the open fail with ENOTDIR.
  auto file = dir.write("local-runtime", "not a folder");
  auto result = verify_engine_file(file / "zentavo-engine", engine_digest);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the engine is missing (Not a directory) — please reinstall Zentavo");
}

TEST(EngineIntegrity, ReadErrorGivesTheSystemsTextAlone) {
  TempDir dir;
  // Opening a folder works, reading it fails with EISDIR.
  auto result = verify_engine_file(dir.path(), engine_digest);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Is a directory");
}

TEST(EngineIntegrity, DigestComparison) {
  TempDir dir;
  const std::string exact = "engine bytes\n";
  struct Case {
    const char* what;
    std::string content;
    bool passes;
  };
  std::string flipped_first = exact, flipped_last = exact;
  // XOR with 1 changes a single bit, the smallest difference the digest has to catch.
  flipped_first[0] ^= 1;
  flipped_last.back() ^= 1;
  const Case cases[] = {
      {"the shipped bytes", exact, true},
      {"first byte changed", flipped_first, false},
      {"last byte changed", flipped_last, false},
      {"one byte more", exact + "x", false},
      {"empty file", "", false},
  };
  for (const auto& c : cases) {
    auto file = dir.write("zentavo-engine", c.content);
    auto result = verify_engine_file(file, engine_digest);
    EXPECT_EQ(result.has_value(), c.passes) << c.what;
    if (!c.passes && !result) {
      EXPECT_EQ(result.error(), damaged) << c.what;
    }
  }
}

TEST(EngineIntegrity, UppercaseDigestDoesNotMatch) {
  TempDir dir;
  auto file = dir.write("zentavo-engine", "engine bytes\n");
  std::string upper = engine_digest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  // The digest is compared as lowercase text; the same value in capitals is refused.
  EXPECT_FALSE(verify_engine_file(file, upper));
}

TEST(EngineIntegrity, FilesLargerThanOneBufferHashWhole) {
  TempDir dir;
  // 2.5 MiB of a repeating pattern spans three reads; its digest comes from
  // sha256sum, so the chunking must not drop or repeat a byte.
  std::string content;
  // 251 does not divide the 1 MiB buffer size, so the pattern is shifted at the boundary: the
  // second buffer starts with 149, not 0. Reading the first buffer twice would therefore change
  // the digest.
  for (int i = 0; content.size() < 2'621'440; ++i) content += static_cast<char>(i % 251);
  auto file = dir.write("zentavo-engine", content);
  std::string command = "sha256sum '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // Room for 64 hex digits plus the closing zero that lets it be passed as a string.
  char digest[65] = {};
  // sha256sum prints the digest first and then the file name; only the digest is read.
  ASSERT_EQ(std::fread(digest, 1, 64, pipe), 64u);
  ::pclose(pipe);
  EXPECT_TRUE(verify_engine_file(file, digest));
  content[1'048'576] ^= 1;  // first byte of the second buffer
  dir.write("zentavo-engine", content);
  EXPECT_FALSE(verify_engine_file(file, digest));
}

TEST(EngineIntegrity, TheShippedEngineMatchesTheBuiltInDigest) {
  auto engine = std::filesystem::path(ZV_TEST_BINARY_DIR) / "stage/local-runtime/engine/zentavo-engine";
  // Without a second argument the built-in digest is used, so the engine must be staged before
  // this runs.
  EXPECT_TRUE(verify_engine_file(engine));
}

}  // namespace
}  // namespace zv::local
