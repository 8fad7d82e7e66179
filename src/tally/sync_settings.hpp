#pragma once
// The sync's settings: the sync key rule and the settings file
// "tally-sync.json", whose key is kept only in the user's protected form.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace zv::tally {

struct SyncConfig {
  std::string token;   // the sync key; never logged, shown or put on a command line
  std::string server;  // the application server the connector works with
  std::uint16_t port = 0;  // Tally's port on this computer
};

// 5 to 200 bytes of ASCII letters, digits and "_", beginning with the
// prefix every sync key carries.
bool is_valid_sync_token(std::string_view token);

inline constexpr std::string_view sync_settings_name = "tally-sync.json";
inline constexpr std::string_view sync_settings_temporary_name = "tally-sync.json.tmp";

// The file's text: compact JSON {"token","server","port"} in this order, the
// token as Base64 of its protected bytes. Fails when protection fails.
Result<std::string> sync_settings_text(const SyncConfig& config);

// The settings from the file's text. Members may come in any order, others
// are ignored; a missing member or one of another type, or a token that can
// be neither taken as it stands (a valid sync key in plain form) nor
// decoded and unprotected, makes the file unusable.
Result<SyncConfig> parse_sync_settings(std::string_view text);

// The most a settings file may hold (one holds a few hundred bytes).
inline constexpr std::size_t sync_settings_limit = 64 * 1024;

// Reads and parses the settings file in the folder. Only a regular file of
// this account that nobody else may change, at most sync_settings_limit
// bytes, is read: a link, a FIFO or a file of another account planted in
// its place is refused without being followed, waited on or used.
Result<SyncConfig> read_sync_settings(const std::filesystem::path& folder);

// Saves the settings in the folder so that a crash leaves the old file or
// the new one. Failure: "Could not save Tally sync on this PC: " + the
// operating system's error text. A save whose new file is in place has
// succeeded, even when the folder's last flush to the disk failed (it is
// tried once more): the file then holds the new settings, and the sync runs
// with them. Callers serialise saves of one folder (Sync::settings_file).
Status save_sync_settings(const std::filesystem::path& folder, const SyncConfig& config);

// Removes the settings file, then the temporary file; failures are ignored.
void delete_sync_settings(const std::filesystem::path& folder);

}  // namespace zv::tally
