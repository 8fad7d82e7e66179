#include "docrender/document_folder.hpp"

#include "common/build_settings.hpp"
#include "platform/fs/private_folder.hpp"

namespace zv::docrender {

Result<std::filesystem::path> document_folder() {
  return platform::private_temp_folder(build::product_name);
}

}  // namespace zv::docrender
