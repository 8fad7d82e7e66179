#pragma once
// Minisign signatures, checked with libsodium's Ed25519 and BLAKE2b.
//
// A public key is an algorithm tag "Ed", an 8-byte key id and the 32-byte
// Ed25519 key. A signature file holds an untrusted comment, the signature
// line (tag, key id, 64-byte signature), the trusted comment and a global
// signature over the signature and the trusted comment. Tag "ED" signs the
// BLAKE2b-512 digest of the file (what current tools make); tag "Ed" signs
// the file itself (the legacy form).

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace zv::updates {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// The key as a build setting gives it: Base64 of the whole two-line
// public-key file (an untrusted comment line, then the key line).
Result<PublicKey> parse_public_key_setting(std::string_view base64_file);
// The key line alone (Base64 of tag, key id and key).
Result<PublicKey> parse_public_key_line(std::string_view line);

// The text of a ".minisig" file.
Result<Signature> parse_signature(std::string_view text);

// Reads the next bytes into the buffer; 0 at the end.
using ReadChunk = std::function<Result<std::size_t>(std::span<unsigned char>)>;

// Checks the key id, the signature over the content read, and the global
// signature over the trusted comment. The legacy form keeps the whole
// content in memory, since Ed25519 signs the message in one piece.
Status verify(const PublicKey& key, const Signature& signature, const ReadChunk& read);
Status verify(const PublicKey& key, const Signature& signature, std::string_view content);

// Checks the key id and the global signature over the signature and the
// trusted comment alone, so that the comment can be trusted before the
// file is at hand. verify() checks it again with the file.
Status verify_trusted_comment(const PublicKey& key, const Signature& signature);

}  // namespace zv::updates
