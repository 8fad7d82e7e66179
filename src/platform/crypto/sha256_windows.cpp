#include "common/sha256.hpp"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <memory>

#include "common/text.hpp"

// Windows: the system's CNG hash provider, behind the same interface as the
// OpenSSL digest elsewhere. The context owns the provider and one hash.

namespace zv {

namespace {

constexpr ULONG kDigestSize = 32;

struct CngHash {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~CngHash() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

BCRYPT_HASH_HANDLE hash_of(void* ctx) { return static_cast<CngHash*>(ctx)->hash; }

}  // namespace

void Sha256::Free::operator()(void* ctx) const { delete static_cast<CngHash*>(ctx); }

Result<Sha256> Sha256::create() {
  auto owned = std::make_unique<CngHash>();
  if (!BCRYPT_SUCCESS(
          BCryptOpenAlgorithmProvider(&owned->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
    return fail("the SHA-256 digest is not available");
  // With no object buffer given, the provider keeps the hash state itself.
  if (!BCRYPT_SUCCESS(BCryptCreateHash(owned->algorithm, &owned->hash, nullptr, 0, nullptr, 0, 0)))
    return fail("the SHA-256 digest is not available");
  return Sha256(owned.release());
}

Status Sha256::update(std::span<const unsigned char> bytes) {
  BCRYPT_HASH_HANDLE hash = hash_of(ctx_.get());
  // BCryptHashData takes at most a ULONG of bytes per call.
  while (!bytes.empty()) {
    const std::size_t piece = std::min<std::size_t>(bytes.size(), 1u << 30);
    if (!BCRYPT_SUCCESS(
            BCryptHashData(hash, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(piece), 0)))
      return fail("the SHA-256 digest failed");
    bytes = bytes.subspan(piece);
  }
  return {};
}

Result<std::string> Sha256::finish_hex() {
  unsigned char digest[kDigestSize];
  if (!BCRYPT_SUCCESS(
          BCryptFinishHash(hash_of(ctx_.get()), digest, kDigestSize, 0)))
    return fail("the SHA-256 digest failed");
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest), kDigestSize));
}

}  // namespace zv
