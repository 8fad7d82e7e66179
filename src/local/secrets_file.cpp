#include "local/secrets_file.hpp"

#include "common/base64.hpp"
#include "common/text.hpp"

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
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto value = reveal(line.substr(eq + 1), unprotect);
    if (!value) return fail(value.error());
    pairs.emplace_back(std::string(line.substr(0, eq)), std::move(*value));
  }
  return pairs;
}

std::string secret_value(const SecretPairs& pairs, std::string_view name) {
  for (const auto& [key, value] : pairs)
    if (key == name) return value;
  return {};
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    std::uint32_t min;
    std::uint32_t code;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, min = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, min = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, min = 0x10000, code = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t j = 1; j < length; ++j) {
      const auto next = static_cast<unsigned char>(text[i + j]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace zv::local
