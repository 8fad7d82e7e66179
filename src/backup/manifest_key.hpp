#pragma once
// This installation's key for its backups' manifests. A digest in a
// manifest proves only that the file is whole: whoever writes a file can
// write a matching manifest. A manifest that carries this key's code was
// written by this installation, for this user: the key is kept like the
// books' secrets, protected for the user, so a copied data folder alone
// cannot make one.

#include <filesystem>
#include <string>
#include <string_view>

#include "backup/manifest.hpp"
#include "common/result.hpp"

namespace zv::backup {

inline constexpr std::string_view manifest_key_name = "backup-key";

class ManifestKey {
 public:
  // The key in local_data, made when there is none yet (a key that cannot
  // be read is never replaced: the backups it signed would stop counting).
  static Result<ManifestKey> load_or_create(const std::filesystem::path& local_data);
  // No key yet (before the first local start): nothing is made here.
  static ManifestKey none() { return ManifestKey(std::string()); }
  // A key from its bytes, for tests.
  static ManifestKey from_bytes(std::string bytes) { return ManifestKey(std::move(bytes)); }

  // The manifest with its code for this installation.
  Manifest signed_copy(Manifest manifest) const;
  // Whether the manifest carries this installation's code.
  bool made_here(const Manifest& manifest) const;

 private:
  explicit ManifestKey(std::string bytes) : bytes_(std::move(bytes)) {}
  std::string code(const Manifest& manifest) const;
  std::string bytes_;
};

// HMAC-SHA-256 (RFC 2104) as lowercase hexadecimal.
std::string hmac_sha256_hex(std::string_view key, std::string_view text);

}  // namespace zv::backup
