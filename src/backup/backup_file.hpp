#pragma once
// Making one backup from the running server, reading one back, and listing
// a folder's backups. Everything here blocks (a child program, the disk);
// it runs on the backups' own task or a command's worker, and every wait
// takes the stop token.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "backup/manifest.hpp"
#include "backup/manifest_key.hpp"
#include "common/result.hpp"

namespace zv::backup {

struct DumpSource {
  std::filesystem::path mariadb_dir;
  std::uint16_t port = 0;
  std::string root_password;
  std::string database = "zentavo";
};

// What a long step has done so far: its name ("dumping", "checking",
// "restoring") and the bytes it has handled.
using Progress = std::function<void(std::string_view step, std::uint64_t bytes)>;

// Dumps the database in one consistent snapshot (the engine's writes go on
// meanwhile), compresses it into a temporary file in the folder, flushes it,
// reads it back whole, renames it into place and writes its manifest last,
// atomically: only then does the backup count. A failure or a stop leaves
// nothing of this backup behind. The password travels in the environment.
Result<Manifest> make_backup(const DumpSource& source, const std::filesystem::path& folder,
                             const ManifestKey& key, std::string_view program_version,
                             std::int64_t now,
                             const std::stop_token& stop, const Progress& progress = {},
                             std::string* name_made = nullptr);

// Reads a backup back whole: its size and digest as the manifest says, a
// whole compressed stream, the dump's end marker, the same tables and row
// counts, and nothing in its text but what a dump of the books holds (see
// dump_rules.hpp), within the manifest's size. When copy_to is given, the
// bytes read go into that new file too (made exclusively, this user's
// alone): what is loaded afterwards is then what was checked, whatever
// happens to the file in its folder meanwhile. A failure leaves no copy.
Status verify_backup(const std::filesystem::path& file, const Manifest& manifest,
                     const std::filesystem::path& copy_to, const std::stop_token& stop,
                     const Progress& progress = {});
Status check_backup_file(const std::filesystem::path& file, const Manifest& manifest,
                         const std::stop_token& stop, const Progress& progress = {});

// Feeds the backup's dump text to `sink` in pieces, held against the same
// rules on its way; its digest is checked at the end. Load only a file that
// verify_backup has passed.
Status read_backup_text(const std::filesystem::path& file, const Manifest& manifest,
                        const std::stop_token& stop,
                        const std::function<Status(std::string_view)>& sink);

struct Listed {
  std::string name;  // the dump's file name in the folder
  Manifest manifest;
  // Its manifest carries this installation's code; any other file is "not
  // made by this Zentavo" and never checked, counted or removed by itself.
  bool made_here = false;
  // The file's size is not the manifest's (cut short, emptied).
  bool wrong_size = false;
};

// The folder's backups that have a readable manifest, oldest first.
Result<std::vector<Listed>> list_backups(const std::filesystem::path& folder,
                                         const ManifestKey& key);

// Removes what backups cut short left in the folder: temporary files, and
// dumps whose manifest was never written.
void clear_unfinished(const std::filesystem::path& folder);

// Removes one backup: its manifest first, so that it stops counting at once.
Status remove_backup(const std::filesystem::path& folder, const std::string& name);

// Writes a backup's manifest with this installation's code, atomically.
Status save_manifest(const std::filesystem::path& folder, const std::string& name,
                     const Manifest& manifest, const ManifestKey& key);

}  // namespace zv::backup
