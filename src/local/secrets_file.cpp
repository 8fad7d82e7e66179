/*
 * Converts between secret values and the name=value text that stores them, using protection
 * functions the caller passes in. Writing protects and then Base64-encodes each value, while
 * reading splits the lines and reverses that value by value. The lookups work on the parsed pairs,
 * so parsing comes before the check for a missing secret.
 */
#include "local/secrets_file.hpp"

#include "common/base64.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"

namespace zv::local {

std::string secret_from_random(std::string_view random_bytes) { return to_hex(random_bytes); }

bool is_plain_secret(std::string_view value) {
  if (value.size() != 48) return false;
  for (char c : value)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Result<std::string> secrets_file_text(const std::vector<std::string>& values,
                                      const ProtectFn& protect) {
  std::string text;
  for (std::size_t i = 0; i < std::size(secret_names) && i < values.size(); ++i) {
    auto blob = protect(values[i]);
    if (!blob) return fail(blob.error());
    text.append(secret_names[i]).append("=").append(base64_encode(*blob)).append("\n");
  }
  return text;
}

namespace {
Result<std::string> reveal(std::string_view stored, const UnprotectFn& unprotect) {
  // This test must come before decoding: 48 hexadecimal digits are also well-formed Base64, so a
  // plain value would otherwise decode to 36 unrelated bytes.
  if (stored.empty() || is_plain_secret(stored)) return std::string(stored);
  auto blob = base64_decode(stored);
  if (!blob) return fail(blob.error());
  auto plain = unprotect(*blob);
  if (!plain) return fail(plain.error());
  if (!is_valid_utf8(*plain)) return fail("a protected secret is not valid UTF-8 text");
  return plain;
}
}  // namespace

Result<SecretPairs> parse_secrets_text(std::string_view text, const UnprotectFn& unprotect) {
  SecretPairs pairs;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 and an unterminated last line would be read
    // forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first "=" splits, so Base64 padding stays in the value: "A=QUI=" gives "A" and "QUI=".
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto value = reveal(line.substr(eq + 1), unprotect);
    if (!value)
      return fail("the value of " + std::string(line.substr(0, eq)) + ": " + value.error());
    pairs.emplace_back(std::string(line.substr(0, eq)), std::move(*value));
  }
  return pairs;
}

std::optional<std::string_view> first_missing_secret(const SecretPairs& pairs) {
  for (std::string_view name : secret_names)
    if (secret_value(pairs, name).empty()) return name;
  return std::nullopt;
}

// With duplicate names the first pair wins, even when its value is empty.
std::string secret_value(const SecretPairs& pairs, std::string_view name) {
  for (const auto& [key, value] : pairs)
    if (key == name) return value;
  return {};
}

}  // namespace zv::local
