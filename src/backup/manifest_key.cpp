/*
 * Signs manifests with a key kept on this computer and tells whether a manifest carries that
 * signature. load_or_create reads the key file or, when there is none, makes a random key and
 * stores it in the platform's protected form as base64. signed_copy and made_here both go through
 * code, which runs HMAC-SHA-256 over the manifest's JSON text without its signature, so signing
 * and checking work on the same bytes.
 */
#include "backup/manifest_key.hpp"

#include <atomic>

#include "platform/fs/file_flush.hpp"
#include "common/base64.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/file_ops.hpp"
#include "platform/fs/no_follow.hpp"
#include "platform/os_error.hpp"
#include "platform/process/current_process.hpp"
#include "platform/protect/protect.hpp"
#include "platform/protect/secure_random.hpp"

namespace zv::backup {

namespace {

constexpr std::size_t key_bytes = 32;
constexpr std::size_t block_bytes = 64;

std::string digest_bytes(std::string_view text) {
  auto sha = Sha256::create();
  if (!sha) return {};
  if (!sha->update({reinterpret_cast<const unsigned char*>(text.data()), text.size()})) return {};
  auto hex = sha->finish_hex();
  if (!hex) return {};
  std::string bytes;
  // Two hexadecimal digits make one byte: 64 digits become the 32 raw bytes that HMAC has to hash,
  // not their text.
  for (std::size_t i = 0; i + 1 < hex->size(); i += 2)
    bytes += char(std::stoi(hex->substr(i, 2), nullptr, 16));
  return bytes;
}

// The same in time whatever the texts hold.
bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char differs = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differs |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differs == 0;
}

}  // namespace

std::string hmac_sha256_hex(std::string_view key, std::string_view text) {
  // HMAC wants a key of exactly one block: a longer one is replaced by its digest, a shorter one
  // filled up with zeros, so the 32-byte key used here gets 32 of them.
  std::string k = key.size() > block_bytes ? digest_bytes(key) : std::string(key);
  k.resize(block_bytes, '\0');
  std::string inner(block_bytes, '\0'), outer(block_bytes, '\0');
  for (std::size_t i = 0; i < block_bytes; ++i) {
    inner[i] = char(k[i] ^ 0x36);
    outer[i] = char(k[i] ^ 0x5c);
  }
  const std::string mac = digest_bytes(outer + digest_bytes(inner + std::string(text)));
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : mac) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

Result<ManifestKey> ManifestKey::load_or_create(const std::filesystem::path& local_data) {
  const auto path = local_data / manifest_key_name;
  auto fd = platform::open_plain_file(path);
  // A key file that exists but cannot be read or unprotected is an error and is not replaced:
  // under a new key, no manifest signed before would match.
  if (fd) {
    auto text = platform::read_all(*fd);
    if (!text) return fail(text.error());
    fd->reset();
    auto blob = base64_decode(std::string(trim(*text)));
    if (!blob) return fail("The backups' key " + path.string() + " is damaged.");
    auto key = platform::unprotect_for_user(*blob);
    if (!key || key->size() != key_bytes)
      return fail("The backups' key " + path.string() + " cannot be read: " +
                  (key ? std::string("it is damaged") : std::string(key.error())) + ".");
    return ManifestKey(std::move(*key));
  }
  if (!platform::is_not_found(fd.error())) return fail(fd.error());
  auto bytes = platform::secure_random_bytes(key_bytes);
  if (!bytes) return fail(bytes.error());
  auto blob = platform::protect_for_user(*bytes);
  if (!blob) return fail(blob.error());
  // Written whole under a name of its own, then linked into place, which
  // fails when a key is there already: two tasks that make one at once end
  // up with the same key, and the key is never seen half written.
  static std::atomic<unsigned> made_keys{0};
  const auto temporary = local_data / (std::string(manifest_key_name) + ".new-" +
                                       std::to_string(platform::current_process_id()) + "-" +
                                       std::to_string(++made_keys));
  auto made = platform::create_new_file(temporary, 0600);
  if (!made) return fail(made.error().prefixed("Zentavo could not keep its backups' key: "));
  auto written = platform::write_all(*made, base64_encode(*blob) + "\n");
  // Flushed before the link below, so the key's own name is not given to bytes still waiting to be
  // written.
  if (written) written = platform::flush_to_disk(*made);
  made->reset();
  if (!written) {
    (void)platform::remove_file(temporary);
    return fail(written.error().prefixed("Zentavo could not keep its backups' key: "));
  }
  std::error_code linked;
  std::filesystem::create_hard_link(temporary, path, linked);
  (void)platform::remove_file(temporary);
  // Linking can also fail with no key there, as on a file system without hard links; opening the
  // path tells the cases apart, and the repeated call then loads the key.
  if (linked) {
    // Another task's key came first: that one is the key.
    if (platform::open_plain_file(path)) return load_or_create(local_data);
    return fail("Zentavo could not keep its backups' key: " + linked.message());
  }
  (void)platform::sync_folder(local_data);
  return ManifestKey(std::move(*bytes));
}

std::string ManifestKey::code(const Manifest& manifest) const {
  Manifest unsigned_copy = manifest;
  // manifest_text writes a signature that is set, so it is cleared first; signing a signed
  // manifest again gives the same code.
  unsigned_copy.signature.clear();
  return hmac_sha256_hex(bytes_, manifest_text(unsigned_copy));
}

Manifest ManifestKey::signed_copy(Manifest manifest) const {
  manifest.signature = code(manifest);
  return manifest;
}

bool ManifestKey::made_here(const Manifest& manifest) const {
  // The code is computed afresh from the fields, so a manifest changed after signing, even in its
  // restore check, has to go through signed_copy again.
  return !bytes_.empty() && !manifest.signature.empty() && same_text(manifest.signature, code(manifest));
}

}  // namespace zv::backup
