/*
 * Each signer creates a random key pair and key id, hands out the public half as a setting and
 * signs any content with the secret half. Signing makes two signatures, the second covering the
 * first together with the trusted comment, and puts both into one text. Tests can thus alter a
 * single part and see which check notices.
 */
#pragma once
// Minisign keys and signatures made in the test with libsodium, in the
// files' own formats: the key as the build setting gives it, and the text of
// a .minisig file.

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

#include "common/base64.hpp"

namespace zv::test {

class TestSigner {
 public:
  // What the release steps sign with: the release 0.5.78 for this platform.
  static constexpr std::string_view default_trusted =
      "timestamp:1 file:installer version:0.5.78 platform:linux-x86_64";

  TestSigner() {
    // libsodium must be initialised before its other functions are used. A repeated call returns
    // 1, so creating several signers is fine; only a negative result is a failure.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }

  // The encoded bytes are 2 for the algorithm, 8 for the key id and 32 for the key, 42 in all.
  std::string key_line() const { return base64_encode("Ed" + bytes(key_id_) + bytes(public_key_)); }
  std::string key_setting() const {
    // The whole two-line file is encoded once more, so the key line inside it is base64 within
    // base64.
    return base64_encode("untrusted comment: minisign public key test\n" + key_line() + "\n");
  }

  std::string sign(std::string_view content, bool prehashed = true,
                   std::string_view trusted = default_trusted) const {
    std::string message(content);
    if (prehashed) {
      std::array<unsigned char, 64> digest{};
      // Minisign's prehashed form signs the 64-byte BLAKE2b hash, made without a key, in place of
      // the content.
      crypto_generichash_blake2b(digest.data(), digest.size(),
                                 reinterpret_cast<const unsigned char*>(content.data()),
                                 content.size(), nullptr, 0);
      message = bytes(digest);
    }
    std::string signature = detached(message);
    // This covers the raw signature bytes, not their base64 text, and the comment without its
    // label.
    std::string global = detached(signature + std::string(trusted));
    return "untrusted comment: signature from minisign secret key\n" +
           base64_encode((prehashed ? "ED" : "Ed") + bytes(key_id_) + signature) +
           "\ntrusted comment: " + std::string(trusted) + "\n" + base64_encode(global) + "\n";
  }

 private:
  template <std::size_t N>
  static std::string bytes(const std::array<unsigned char, N>& a) {
    // The length is passed explicitly because the bytes may contain zeros, which would otherwise
    // end the string early.
    return std::string(reinterpret_cast<const char*>(a.data()), N);
  }
  std::string detached(const std::string& message) const {
    std::array<unsigned char, crypto_sign_BYTES> out{};
    crypto_sign_detached(out.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_key_.data());
    return bytes(out);
  }

  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
  std::array<unsigned char, 8> key_id_{};
};

}  // namespace zv::test
