/*
 * Computes SHA-256 incrementally on an OpenSSL context: create() initialises it, update() calls
 * feed it, and finish_hex() closes it and formats the digest. The context is held as void*, so
 * each method casts it back to OpenSSL's type.
 */
#include "common/sha256.hpp"

#include <openssl/evp.h>

#include "common/text.hpp"

namespace zv {

void Sha256::Free::operator()(void* ctx) const {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx));
}

Result<Sha256> Sha256::create() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return fail("out of memory for the SHA-256 digest");
  if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    // No Sha256 owns the context yet, so this path has to free it.
    EVP_MD_CTX_free(ctx);
    return fail("the SHA-256 digest is not available");
  }
  return Sha256(ctx);
}

Status Sha256::update(std::span<const unsigned char> bytes) {
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_.get()), bytes.data(), bytes.size()) != 1)
    return fail("the SHA-256 digest failed");
  return {};
}

Result<std::string> Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_.get()), digest, &length) != 1)
    return fail("the SHA-256 digest failed");
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace zv
