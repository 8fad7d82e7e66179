#pragma once
// Incremental SHA-256 over OpenSSL's EVP interface (which uses the CPU's SHA
// extensions where present).

#include <memory>
#include <span>
#include <string>

#include "common/result.hpp"

namespace zv {

class Sha256 {
 public:
  static Result<Sha256> create();

  [[nodiscard]] Status update(std::span<const unsigned char> bytes);
  // The 32-byte digest as 64 lowercase hexadecimal characters. Ends the digest.
  [[nodiscard]] Result<std::string> finish_hex();

 private:
  struct Free {
    void operator()(void* ctx) const;
  };
  explicit Sha256(void* ctx) : ctx_(ctx) {}
  std::unique_ptr<void, Free> ctx_;
};

}  // namespace zv
