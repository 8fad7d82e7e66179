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
}  // namespace

Result<SecretPairs> load_or_create_secrets(const std::filesystem::path& local_data) {
  const auto path = local_data / "secrets.env";
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  // Once the file exists it is never rewritten, completed or repaired.
  if (error || !std::filesystem::exists(status)) {
    auto text = new_file_text();
    if (!text) return fail(text.error());
    if (auto written = platform::write_file(path, *text, 0600); !written)
      return fail(written.error());
  }
  // The pairs always come from the file, never from the text in memory.
  auto text = platform::read_text_file(path);
  if (!text) return fail(text.error());
  if (!is_valid_utf8(*text)) return fail("secrets.env is not valid UTF-8 text");
  return parse_secrets_text(*text, platform::unprotect_for_user);
}

}  // namespace zv::local
