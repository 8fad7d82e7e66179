#include "local/secrets.hpp"

#include <system_error>

#include "common/utf8.hpp"
#include "platform/fs/file.hpp"
#include "platform/protect/protect.hpp"
#include "platform/protect/secure_random.hpp"

namespace zv::local {

namespace {
constexpr std::size_t random_bytes_per_secret = 24;

Result<std::string> new_file_text() {
  std::vector<std::string> values;
  for (std::size_t i = 0; i < std::size(secret_names); ++i) {
    // Each value is drawn separately; without random bytes no file is written.
    auto bytes = platform::secure_random_bytes(random_bytes_per_secret);
    if (!bytes) return fail(bytes.error());
    values.push_back(secret_from_random(*bytes));
  }
  return secrets_file_text(values, platform::protect_for_user);
}

// Whether a database was made with secrets from this folder. A folder that
// cannot be looked at counts as present: secrets are never replaced on a guess.
bool database_exists(const std::filesystem::path& local_data) {
  std::error_code error;
  const auto status = std::filesystem::status(local_data / "database", error);
  return status.type() != std::filesystem::file_type::not_found;
}

// The file's secrets, or what is wrong with its content.
Result<SecretPairs> secrets_in(const std::string& text) {
  if (!is_valid_utf8(text)) return fail("it is not valid UTF-8 text");
  auto pairs = parse_secrets_text(text, platform::unprotect_for_user);
  if (!pairs) return fail(pairs.error());
  if (auto missing = first_missing_secret(*pairs))
    return fail("it has no value for " + std::string(*missing));
  return pairs;
}

std::string cannot_replace(const std::filesystem::path& local_data) {
  return " Put the file back from a backup. Zentavo does not make new passwords while the "
         "database in " +
         (local_data / "database").string() + " exists: new ones could not open it.";
}
}  // namespace

Result<SecretPairs> load_or_create_secrets(const std::filesystem::path& local_data) {
  const auto path = local_data / "secrets.env";
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::none)
    return fail("Zentavo cannot read " + path.string() + ": " + error.message());
  if (std::filesystem::exists(status)) {
    auto text = platform::read_text_file(path);
    if (!text) return fail("Zentavo cannot read " + path.string() + ": " + text.error());
    auto pairs = secrets_in(*text);
    if (pairs) return pairs;
    // An empty or partial file (a full disk, a write cut short) must never
    // give accounts with empty passwords. With no database yet, nothing
    // depends on it and it is made again.
    if (database_exists(local_data))
      return fail("The file " + path.string() +
                  " that holds the passwords of your books is damaged: " + pairs.error() + "." +
                  cannot_replace(local_data));
  } else if (database_exists(local_data)) {
    return fail("The file " + path.string() +
                " that holds the passwords of your books is missing." +
                cannot_replace(local_data));
  }

  auto text = new_file_text();
  if (!text) return fail(text.error());
  // Never seen half written: a new file replaces the old one in one rename.
  if (auto written = platform::write_file_atomic(path, *text, 0600); !written)
    return fail(written.error());
  // The pairs always come from the file, never from the text in memory.
  auto written_text = platform::read_text_file(path);
  if (!written_text)
    return fail("Zentavo cannot read " + path.string() + ": " + written_text.error());
  auto pairs = secrets_in(*written_text);
  if (!pairs) return fail("The file " + path.string() + " could not be written: " + pairs.error());
  return pairs;
}

}  // namespace zv::local
