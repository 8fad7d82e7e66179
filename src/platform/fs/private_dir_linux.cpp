/*
 * Makes a scratch folder under the system's temporary folder and removes it with its content in
 * the destructor, unless its path was moved out or released first.
 */
#include <stdlib.h>

#include "platform/fs/folders.hpp"
#include "platform/fs/file_ops.hpp"
#include "platform/fs/private_dir.hpp"
#include "platform/os_error.hpp"

namespace zv::platform {

Result<ScratchFolder> ScratchFolder::create(std::string_view prefix) {
  // mkdtemp makes the folder with mode 0700.
  std::string pattern = (temp_dir() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return fail(last_os_error("a private folder could not be made: "));
  // mkdtemp has written the unique name over the X's in pattern, so this is the folder's real
  // path.
  return ScratchFolder(pattern);
}

ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  (void)remove_tree(path_);
}

}  // namespace zv::platform
