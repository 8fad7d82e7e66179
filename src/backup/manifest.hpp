#pragma once
// A backup's manifest: what was saved and how it was checked. It sits beside
// the compressed dump as "{dump name}.json" and is written last, in one
// atomic replace: a dump without its manifest is an unfinished backup.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace zv::backup {

struct TableRows {
  std::string table;
  std::uint64_t rows = 0;
  bool operator==(const TableRows&) const = default;
};

struct Manifest {
  std::int64_t made_at = 0;  // seconds since 1970-01-01 UTC
  std::string program_version;
  std::string server_version;
  std::uint64_t size = 0;  // of the compressed file, in bytes
  std::string sha256;      // of the compressed file, lowercase hexadecimal
  // The dump's text, in bytes: how far reading it back may go. Manifests of
  // earlier versions have none.
  std::optional<std::uint64_t> text_size;
  std::vector<TableRows> tables;
  // The weekly check: when the backup was last put into a scratch server,
  // and whether its row counts matched.
  std::optional<std::int64_t> restore_checked_at;
  bool restore_check_failed = false;
  std::string restore_check_message;
  // This installation's code over all of the above (see manifest_key.hpp);
  // empty in a manifest it did not sign.
  std::string signature;

  std::uint64_t total_rows() const;
  bool operator==(const Manifest&) const = default;
};

std::string manifest_text(const Manifest& manifest);
// Refuses anything but a whole manifest as manifest_text writes it.
Result<Manifest> parse_manifest(std::string_view text);

// "zentavo-books-20261215-042600.sql.gz" for a backup made at that UTC time;
// the second and later of one second are "…-042600-2.sql.gz" and on.
std::string backup_file_name(std::int64_t made_at, int nth = 1);
std::string manifest_file_name(std::string_view backup_name);
// The time a backup's name carries; nothing for any other name.
std::optional<std::int64_t> backup_name_time(std::string_view name);
// Temporary files of backups being made start with this; they never count.
inline constexpr std::string_view partial_prefix = ".zentavo-books-";

// "20261215-042600", for folder names.
std::string stamp(std::int64_t seconds);

}  // namespace zv::backup
