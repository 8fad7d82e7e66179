// The parsers target's per-user protection: the real blob format and cipher
// under a fixed test key instead of the user's key file, so that protected
// values in the seeds open and every run sees the same key.

#include <cstddef>

#include "platform/protect/protect.hpp"
#include "platform/protect/secret_box.hpp"

namespace zv::platform {

namespace {
ProtectionKey test_key() {
  ProtectionKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(0x5a ^ i);
  return key;
}
}  // namespace

Result<std::string> protect_for_user(std::string_view plain) { return seal_blob(test_key(), plain); }

Result<std::string> unprotect_for_user(std::string_view blob) { return open_blob(test_key(), blob); }

}  // namespace zv::platform
