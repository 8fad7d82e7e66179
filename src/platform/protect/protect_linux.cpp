#include "platform/protect/protect.hpp"

#include <sodium.h>

#include "platform/protect/secret_box.hpp"
#include "platform/protect/user_key.hpp"

namespace zv::platform {

namespace {
// Holds a key for one call and wipes it afterwards.
struct WipedKey {
  ProtectionKey key;
  ~WipedKey() { sodium_memzero(key.data(), key.size()); }
};
}  // namespace

Result<std::string> protect_for_user(std::string_view plain) {
  auto file = user_key_file();
  if (!file) return fail(file.error());
  auto key = load_or_create_user_key(*file);
  if (!key) return fail(key.error());
  WipedKey held{*key};
  sodium_memzero(key->data(), key->size());
  return seal_blob(held.key, plain);
}

Result<std::string> unprotect_for_user(std::string_view blob) {
  auto file = user_key_file();
  if (!file) return fail(file.error());
  // Without a key of its own this user cannot have protected anything, so
  // none is made here.
  auto key = load_user_key(*file);
  if (!key) return fail(key.error());
  WipedKey held{*key};
  sodium_memzero(key->data(), key->size());
  return open_blob(held.key, blob);
}

}  // namespace zv::platform
