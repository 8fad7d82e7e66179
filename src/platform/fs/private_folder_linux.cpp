#include <stdlib.h>

#include <string>
#include <system_error>
#include <utility>

#include "platform/fs/folders.hpp"
#include "platform/fs/private_folder.hpp"
#include "platform/os_error.hpp"

namespace zv::platform {

Result<PrivateTempFolder> PrivateTempFolder::create(std::string_view prefix) {
  // mkdtemp makes the folder with mode 0700.
  std::string pattern = (temp_dir() / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(last_os_error_text());
  return PrivateTempFolder(pattern);
}

PrivateTempFolder::PrivateTempFolder(PrivateTempFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

PrivateTempFolder& PrivateTempFolder::operator=(PrivateTempFolder&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

PrivateTempFolder::~PrivateTempFolder() { remove(); }

void PrivateTempFolder::remove() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

}  // namespace zv::platform
