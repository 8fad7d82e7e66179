#pragma once
// The format of a protected blob, independent of where the key comes from:
//
//   version (1 byte, 0x01) | nonce (24 bytes) | ciphertext with its 16-byte tag
//
// XChaCha20-Poly1305 (IETF construction) with the version byte as associated
// data, so a blob cannot be relabelled as another format without detection.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace zv::platform {

inline constexpr std::size_t protection_key_size = 32;
using ProtectionKey = std::array<unsigned char, protection_key_size>;

inline constexpr unsigned char protected_blob_version = 0x01;

// Encrypts plain under the key with a fresh random nonce.
Result<std::string> seal_blob(const ProtectionKey& key, std::string_view plain);

// Decrypts a blob made by seal_blob under the same key. A blob made under
// another key fails with a message saying so.
Result<std::string> open_blob(const ProtectionKey& key, std::string_view blob);

}  // namespace zv::platform
