/*
 * Checks the parts a stored backup is made of: its file name, its manifest, the saved folder
 * choice and the gzip stream. Each is written and read back to the same value, then given damaged
 * or foreign input that the reader must refuse. The tests run in memory and touch no file.
 */
#include <gtest/gtest.h>

#include "backup/folder_setting.hpp"
#include "backup/gzip_stream.hpp"
#include "backup/manifest.hpp"

namespace zv::backup {
namespace {

// 2026-12-15 04:26:07 UTC
constexpr std::int64_t at = 1797308767;

TEST(BackupNames, NameCarriesItsTimeAndNothingElseParses) {
  EXPECT_EQ(backup_file_name(at), "zentavo-books-20261215-042607.sql.gz");
  EXPECT_EQ(backup_name_time(backup_file_name(at)), at);
  EXPECT_EQ(stamp(at), "20261215-042607");
  // Near misses: month 13, hour 24 with minute 60, a dash moved within the same length, a path in
  // front. Of the number endings, -1, -02 and -100 are refused while 2 and 99 are taken below, so
  // a name has one spelling.
  for (const char* other :
       {"zentavo-books-20261215-042607.sql.gz.json", ".zentavo-books-20261215-042607.partial",
        "zentavo-books-20261315-042607.sql.gz", "zentavo-books-20261215-246007.sql.gz",
        "zentavo-books-2026121-0426070.sql.gz", "zentavo-books-20261215-04260x.sql.gz",
        "../zentavo-books-20261215-042607.sql.gz", "notes.txt",
        "zentavo-books-20261215-042607-1.sql.gz", "zentavo-books-20261215-042607-02.sql.gz",
        "zentavo-books-20261215-042607-100.sql.gz", "zentavo-books-20261215-042607-.sql.gz"})
    EXPECT_FALSE(backup_name_time(other)) << other;
  // A second backup of the same second has a name of its own.
  EXPECT_EQ(backup_file_name(at, 2), "zentavo-books-20261215-042607-2.sql.gz");
  EXPECT_EQ(backup_name_time(backup_file_name(at, 2)), at);
  EXPECT_EQ(backup_name_time(backup_file_name(at, 99)), at);
}

TEST(BackupManifest, RoundTripsAndRefusesPartialText) {
  Manifest m{.made_at = at,
             .program_version = "0.5.77",
             .server_version = "10.11.19-MariaDB",
             .size = 1234,
             .sha256 = std::string(64, 'a'),
             .tables = {{"demo_bills", 3}, {"empty", 0}}};
  auto back = parse_manifest(manifest_text(m));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, m);
  EXPECT_EQ(back->total_rows(), 3u);

  // The first round trip had no restore check; this one carries a failed check with its message.
  m.restore_checked_at = at + 60;
  m.restore_check_failed = true;
  m.restore_check_message = "demo_bills: 2 rows, 3 saved";
  back = parse_manifest(manifest_text(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);

  const std::string whole = manifest_text(m);
  for (std::size_t cut : {std::size_t{0}, whole.size() / 2, whole.size() - 3})
    EXPECT_FALSE(parse_manifest(whole.substr(0, cut))) << cut;
  // Complete JSON this time, so the refusal must come from the values, such as the size of -1.
  EXPECT_FALSE(parse_manifest(R"({"madeAt":1,"size":-1,"programVersion":"","serverVersion":"",)"
                              R"("sha256":"","tables":[]})"));
}

TEST(BackupFolderSetting, OnlyAbsoluteFoldersAreTaken) {
#ifdef _WIN32
  // A path without a drive is not absolute on Windows, so each platform needs its own root.
  const std::u8string root = u8"E:\\";
#else
  const std::u8string root = u8"/media/usb/";
#endif
  for (const std::u8string name : {u8"books", u8"बहीखाता backups"}) {
    const std::filesystem::path folder(root + name);
    EXPECT_EQ(parse_folder_setting(folder_setting_text(folder)), folder);
  }
  // The name is stored as readable UTF-8, not as escaped code points.
  EXPECT_NE(folder_setting_text(std::filesystem::path(root + u8"बहीखाता")).find("बहीखाता"),
            std::string::npos);
  EXPECT_FALSE(parse_folder_setting(R"({"folder":"relative/path"})"));
  EXPECT_FALSE(parse_folder_setting(R"({"folder":3})"));
  EXPECT_FALSE(parse_folder_setting("{\"folder\":\"/a"));
}

TEST(GzipStream, RoundTripsInAnyPiecesAndRefusesDamage) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "INSERT INTO `t` VALUES (" + std::to_string(i) + ");\n";
  auto writer = GzipWriter::create();
  ASSERT_TRUE(writer);
  std::string packed;
  // The 628,890 bytes go in as 810 writes, the last of 297 bytes, so writes end in the middle of
  // rows. Output is appended to `packed`.
  for (std::size_t i = 0; i < text.size(); i += 777)
    ASSERT_TRUE(writer->write(std::string_view(text).substr(i, 777), packed));
  ASSERT_TRUE(writer->finish(packed));

  for (std::size_t piece : {std::size_t{1}, std::size_t{100}, packed.size()}) {
    auto reader = GzipReader::create();
    ASSERT_TRUE(reader);
    std::string back;
    for (std::size_t i = 0; i < packed.size(); i += piece)
      ASSERT_TRUE(reader->read(std::string_view(packed).substr(i, piece), back));
    EXPECT_TRUE(reader->ended());
    EXPECT_EQ(back, text);
  }
  // Cut short: no end. A changed byte: a failure, or at the latest no end
  // (the checksum in the trailer).
  auto reader = GzipReader::create();
  std::string back;
  // The gzip trailer is 8 bytes, so cutting 10 also takes the end of the data. read() still
  // succeeds: a caller learns of the cut only from ended().
  ASSERT_TRUE(reader->read(std::string_view(packed).substr(0, packed.size() - 10), back));
  EXPECT_FALSE(reader->ended());
  std::string damaged = packed;
  damaged[damaged.size() / 2] ^= 0x55;
  reader = GzipReader::create();
  back.clear();
  const bool read = bool(reader->read(damaged, back));
  // Any one of the three signs is enough, because where the damage shows depends on the byte hit.
  EXPECT_FALSE(read && reader->ended() && back == text);
  // Bytes after the end are refused.
  reader = GzipReader::create();
  // read() appends, so the text of the previous attempt has to go first.
  back.clear();
  EXPECT_FALSE(reader->read(packed + "x", back));
}

}  // namespace
}  // namespace zv::backup
