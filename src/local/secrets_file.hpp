#pragma once
// The text of secrets.env, without touching any file: how it is written and
// how it is read back. The protection of each value is passed in, so these
// rules are the same whatever protects the values.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace zv::local {

// The parsed file: (name, value) pairs in file order, duplicates included.
using SecretPairs = std::vector<std::pair<std::string, std::string>>;

// The five names, in the order the file is created with.
inline constexpr std::string_view secret_names[] = {
    "DB_ROOT_PASSWORD", "DB_PASSWORD", "ACCESS_TOKEN_SECRET", "JWT_SECRET",
    "REFRESH_TOKEN_SECRET"};

using ProtectFn = std::function<Result<std::string>(std::string_view plain)>;
using UnprotectFn = std::function<Result<std::string>(std::string_view blob)>;

// A generated value: the bytes as lowercase hexadecimal, two digits each.
std::string secret_from_random(std::string_view random_bytes);

// Whether a stored value is a plain one: exactly 48 lowercase hexadecimal digits.
bool is_plain_secret(std::string_view value);

// One line per value, in the order of secret_names: the name, "=", the
// Base64 text of the protected value, a line feed.
Result<std::string> secrets_file_text(const std::vector<std::string>& values,
                                      const ProtectFn& protect);

// Splits the text into pairs and turns each value back into the secret: the
// empty text stays empty, a plain value is taken as it stands, any other is
// Base64-decoded and unprotected (a failure of either fails the whole read,
// with a message that names the entry).
Result<SecretPairs> parse_secrets_text(std::string_view text, const UnprotectFn& unprotect);

// The first of the five names whose value is missing or empty: such a file
// would give accounts that take an empty password.
std::optional<std::string_view> first_missing_secret(const SecretPairs& pairs);

// The value of the first pair with exactly this name, or the empty text.
std::string secret_value(const SecretPairs& pairs, std::string_view name);

}  // namespace zv::local
