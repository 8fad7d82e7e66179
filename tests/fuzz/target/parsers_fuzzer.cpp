// libFuzzer target for every parser of outside input besides the URL parser:
// the page's command arguments, the secrets file, the engine's upgrade
// report, a left-over mariadb.cnf, the connector's output lines and listing,
// the release manifest, Minisign keys and signatures, and the Tally sync
// settings file (its protected token under a test key, test_protection.cpp),
// and a backup's manifest, the backup-folder setting and the reading of a
// backup's dump. The first byte picks
// the parser; any bytes must give a value or a failure value, never a crash,
// a hang or a read past the input.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "backup/dump_scan.hpp"
#include "backup/folder_setting.hpp"
#include "backup/manifest.hpp"
#include "commands/arguments.hpp"
#include "commands/json_reader.hpp"
#include "local/database_config.hpp"
#include "local/secrets_file.hpp"
#include "local/upgrade_report.hpp"
#include "tally/output_lines.hpp"
#include "tally/sync_lines.hpp"
#include "tally/sync_settings.hpp"
#include "updates/manifest.hpp"
#include "updates/minisign.hpp"

namespace {

void arguments(std::string_view input) {
  auto parsed = zv::commands::parse_arguments("fuzz", input);
  if (!parsed) {
    if (parsed.error().empty()) __builtin_trap();  // a failure must say why
    return;
  }
  // What was read reads back the same from its own serialisation.
  const std::string text = parsed->dump();
  auto again = zv::commands::read_json(text, 64);
  if (!again || *again != *parsed) __builtin_trap();
}

// The readers that skip a copy answer as the plain ones do: checking a text
// as reading it does, and parsing a body that is used up as parsing a copy.
void same_answers(std::string_view input) {
  for (std::size_t depth : {std::size_t{2}, std::size_t{64}}) {
    auto read = zv::commands::read_json(input, depth);
    auto checked = zv::commands::check_json(input, depth);
    if (read.has_value() != checked.has_value()) __builtin_trap();
    if (!read && read.error() != checked.error()) __builtin_trap();
  }
  auto copied = zv::commands::parse_arguments("fuzz", input);
  auto reused = zv::commands::parse_body("fuzz", std::string(input));
  if (copied.has_value() != reused.has_value()) __builtin_trap();
  if (copied ? *copied != *reused : copied.error() != reused.error()) __builtin_trap();
}

void secrets(std::string_view input) {
  // Protected values are passed through as they are: the parser's own rules
  // are what is tried here, not the cipher.
  auto pairs = zv::local::parse_secrets_text(
      input, [](std::string_view blob) -> zv::Result<std::string> { return std::string(blob); });
  if (pairs) (void)zv::local::secret_value(*pairs, "DB_ROOT_PASSWORD");
}

void tally_lines(std::string_view input) {
  // Each message is written out, as the channel and the status do: the
  // walk must stay within the stack whatever the line holds.
  for (auto mode : {zv::tally::Mode::Import, zv::tally::Mode::Sync, zv::tally::Mode::Listing})
    if (auto message = zv::tally::line_message(mode, input)) (void)message->dump();
  if (auto listing = zv::tally::listing_result(input)) (void)listing->dump();
  const std::string key = "abcd_FuzzKey1";
  if (auto event = zv::tally::sync_line_event(input, key)) {
    const std::string text = event->dump();
    if (text.find(key) != std::string::npos) __builtin_trap();  // the key never stays
  }
  // The reader over the input in small pieces, with a small line limit.
  std::size_t at = 0;
  zv::tally::LineReader lines(
      [&](std::span<char> buffer) -> zv::Result<std::size_t> {
        const std::size_t n = std::min({buffer.size(), input.size() - at, std::size_t{5}});
        std::copy_n(input.data() + at, n, buffer.data());
        at += n;
        return n;
      },
      /*require_utf8=*/true, /*limit=*/16);
  while (auto line = lines.next())
    if (line->size() > 16 + zv::tally::cut_marker.size()) __builtin_trap();
}

void minisign(std::string_view input) {
  auto key = zv::updates::parse_public_key_setting(input);
  (void)zv::updates::parse_public_key_line(input);
  auto signature = zv::updates::parse_signature(input);
  if (key && signature) (void)zv::updates::verify(*key, *signature, input);
}

void sync_settings(std::string_view input) {
  auto config = zv::tally::parse_sync_settings(input);
  if (!config) {
    if (config.error().empty()) __builtin_trap();  // a failure must say why
    return;
  }
  // What was read reads back the same from its own serialisation.
  auto text = zv::tally::sync_settings_text(*config);
  if (!text) __builtin_trap();
  auto again = zv::tally::parse_sync_settings(*text);
  if (!again || again->token != config->token || again->server != config->server ||
      again->port != config->port)
    __builtin_trap();
}

void backup_files(std::string_view input) {
  // What was read reads back the same from its own serialisation.
  if (auto manifest = zv::backup::parse_manifest(input)) {
    auto again = zv::backup::parse_manifest(zv::backup::manifest_text(*manifest));
    if (!again || *again != *manifest) __builtin_trap();
  }
  if (auto folder = zv::backup::parse_folder_setting(input)) {
    if (!folder->is_absolute()) __builtin_trap();
    auto again = zv::backup::parse_folder_setting(zv::backup::folder_setting_text(*folder));
    if (!again || *again != *folder) __builtin_trap();
  }
  if (auto made = zv::backup::backup_name_time(input))
    if (zv::backup::backup_file_name(*made) != input) __builtin_trap();
  // A dump read in small pieces reads as it does whole.
  zv::backup::DumpScanner whole, pieces;
  whole.feed(input);
  for (std::size_t at = 0; at < input.size(); at += 3) pieces.feed(input.substr(at, 3));
  if (whole.tables() != pieces.tables() || whole.complete() != pieces.complete() ||
      whole.server_version() != pieces.server_version())
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 9) {
    case 0:
      arguments(input);
      same_answers(input);
      break;
    case 1:
      secrets(input);
      break;
    case 2:
      (void)zv::local::upgrade_report_message(input);
      break;
    case 3:
      (void)zv::local::port_text_from_cnf(input);
      break;
    case 4:
      tally_lines(input);
      break;
    case 5:
      if (auto manifest = zv::updates::parse_manifest(input))
        (void)zv::updates::installer_for(*manifest, "linux-x86_64");
      break;
    case 6:
      minisign(input);
      break;
    case 7:
      sync_settings(input);
      break;
    case 8:
      backup_files(input);
      break;
  }
  return 0;
}
