/*
 * Seals bytes into one self-contained string and opens it again with libsodium. seal_blob builds
 * the blob in place, so the cipher takes its nonce and associated data from the buffer it writes
 * to. open_blob reads them back at the same offsets and returns plaintext only when the tag
 * verifies.
 */
#include "platform/protect/secret_box.hpp"

#include <sodium.h>

#include "platform/protect/protect_messages.hpp"
#include "platform/protect/sodium_init.hpp"

namespace zv::platform {

namespace {
constexpr std::size_t nonce_size = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t tag_size = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// 1 + 24 = 25 bytes, so sealing empty input gives a blob of 25 + 16 = 41 bytes.
constexpr std::size_t header_size = 1 + nonce_size;
static_assert(protection_key_size == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}
}  // namespace

Result<std::string> seal_blob(const ProtectionKey& key, std::string_view plain) {
  if (auto ready = ensure_sodium(); !ready) return fail(ready.error());
  std::string blob(header_size + plain.size() + tag_size, '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  out[0] = protected_blob_version;
  randombytes_buf(out + 1, nonce_size);
  unsigned long long sealed_size = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out + header_size, &sealed_size, bytes(plain),
                                             plain.size(), out, 1, nullptr, out + 1, key.data());
  blob.resize(header_size + sealed_size);
  return blob;
}

Result<std::string> open_blob(const ProtectionKey& key, std::string_view blob) {
  if (auto ready = ensure_sodium(); !ready) return fail(ready.error());
  if (blob.empty()) return fail(protect_messages::empty);
  // Checked before the length, so a short blob of another version is reported as unknown, not
  // damaged.
  const auto version = static_cast<unsigned char>(blob[0]);
  if (version != protected_blob_version)
    return fail("the protected data has a format this version of Zentavo does not know (version " +
                std::to_string(version) + ")");
  // Keeps the subtraction below from wrapping around: a 30-byte blob would otherwise ask for a
  // huge string.
  if (blob.size() < header_size + tag_size) return fail("the protected data is damaged (too short)");
  const unsigned char* in = bytes(blob);
  std::string plain(blob.size() - header_size - tag_size, '\0');
  unsigned long long plain_size = 0;
  // A wrong key and altered bytes fail alike here, so both give the same message.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plain.data()), &plain_size, nullptr, in + header_size,
          blob.size() - header_size, in, 1, in + 1, key.data()) != 0)
    return fail(protect_messages::foreign);
  plain.resize(plain_size);
  return plain;
}

}  // namespace zv::platform
