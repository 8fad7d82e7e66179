#include <windows.h>
#include <bcrypt.h>

#include <string>

#include "platform/fs/file.hpp"
#include "platform/fs/folders.hpp"
#include "platform/fs/file_ops.hpp"
#include "platform/fs/private_dir.hpp"

namespace zv::platform {

namespace {
std::string random_hex() {
  unsigned char bytes[8] = {};
  BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  return text;
}
}  // namespace

Result<ScratchFolder> ScratchFolder::create(std::string_view prefix) {
  // A random name that does not exist yet, created with an access list for
  // this user alone; a name taken in the meantime is tried again.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const auto path = temp_dir() / (std::string(prefix) + "-" + random_hex());
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    auto made = create_private_folder_path(path);
    if (!made) return fail("a private folder could not be made: " + made.error());
    return ScratchFolder(path);
  }
  return fail("a private folder could not be made: no free name");
}

ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  (void)remove_tree(path_);
}

}  // namespace zv::platform
