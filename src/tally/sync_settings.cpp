/*
 * Checks the sync key's form and moves the settings between memory and their file. Saving protects
 * the key for the user, encodes it as Base64 and writes the JSON atomically; reading goes the
 * other way and also accepts a key stored in plain form. Failures come back as results, except in
 * deletion, which ignores them.
 */
#include "tally/sync_settings.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "common/build_settings.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/file_ops.hpp"
#include "platform/fs/own_file.hpp"
#include "platform/protect/protect.hpp"

namespace zv::tally {

bool is_valid_sync_token(std::string_view token) {
  if (token.size() < 5 || token.size() > 200) return false;
  if (!token.starts_with(build::sync_token_prefix)) return false;
  for (char c : token) {
    // Spelled-out ranges keep the rule to ASCII whatever the locale, which std::isalnum would not.
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '_') return false;
  }
  return true;
}

Result<std::string> sync_settings_text(const SyncConfig& config) {
  auto blob = platform::protect_for_user(config.token);
  if (!blob) return fail(blob.error());
  nlohmann::ordered_json text{
      {"token", base64_encode(*blob)}, {"server", config.server}, {"port", config.port}};
  return text.dump();
}

Result<SyncConfig> parse_sync_settings(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value, which the next line turns into a
  // failure.
  const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return fail("the settings file is not a JSON object");
  const auto token = value.find("token");
  const auto server = value.find("server");
  const auto port = value.find("port");
  if (token == value.end() || !token->is_string()) return fail("the settings file has no token");
  if (server == value.end() || !server->is_string()) return fail("the settings file has no server");
  if (port == value.end() || !port->is_number_integer())
    return fail("the settings file has no port");
  // 65536 and -1 are both refused below. An unsigned number too large for the signed type turns
  // negative here and is refused as well. 0 passes; resume_sync turns it away.
  const auto number = port->get<std::int64_t>();
  if (number < 0 || number > 65535) return fail("the settings file's port is out of range");

  SyncConfig config{.token = {}, .server = server->get<std::string>(),
                    .port = static_cast<std::uint16_t>(number)};
  const auto& stored = token->get_ref<const std::string&>();
  // Tested before decoding, so a token that already has the form of a sync key is taken as it
  // stands and never reaches Base64.
  if (is_valid_sync_token(stored)) {
    config.token = stored;  // written in plain form by an older version
    return config;
  }
  auto blob = base64_decode(stored);
  if (!blob) return fail(blob.error());
  auto plain = platform::unprotect_for_user(*blob);
  if (!plain) return fail(plain.error());
  // The unprotected text is not held to the key rule here; a caller that needs a valid key has to
  // check it, as resume_sync does.
  config.token = std::move(*plain);
  return config;
}

Result<SyncConfig> read_sync_settings(const std::filesystem::path& folder) {
  auto text = platform::read_own_file(folder / sync_settings_name, sync_settings_limit);
  if (!text) return fail(text.error());
  return parse_sync_settings(*text);
}

Status save_sync_settings(const std::filesystem::path& folder, const SyncConfig& config) {
  constexpr std::string_view failed = "Could not save Tally sync on this PC: ";
  auto text = sync_settings_text(config);
  if (!text) return fail(std::string(failed) + text.error());
  // Through a temporary sibling, so the file is never seen half written.
  const auto path = folder / sync_settings_name;
  // Mode 0600 lets only the owner read and write the file.
  auto saved = platform::write_file_atomic(path, *text, 0600);
  if (saved) return {};
  // The rename may have happened and only the folder's flush failed: then
  // the new settings are what the file holds, and saying otherwise would
  // leave the page and the disk disagreeing.
  if (auto now = platform::read_own_file(path, sync_settings_limit); now && *now == *text) {
    (void)platform::sync_folder(folder);
    // Reached only when the file reads back exactly as the text just written; an older or
    // unreadable file falls through to the failure.
    return {};
  }
  return fail(std::string(failed) + saved.error());
}

// A save cut short can leave its temporary file behind, and that holds the protected key too, so
// both names are removed.
void delete_sync_settings(const std::filesystem::path& folder) {
  (void)platform::remove_file(folder / sync_settings_name);
  (void)platform::remove_file(folder / sync_settings_temporary_name);
}

}  // namespace zv::tally
