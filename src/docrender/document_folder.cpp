#include "docrender/document_folder.hpp"

#include <cstdio>
#include <mutex>

#include "common/build_settings.hpp"
#include "platform/fs/folders.hpp"
#include "platform/fs/private_folder.hpp"

namespace zv::docrender {

namespace {

// A folder of the user's own (the login session's runtime folder, else the
// cache folder), where no other account can have made anything first.
Result<std::filesystem::path> own_document_folder() {
  std::filesystem::path base;
  if (auto runtime = platform::user_runtime_dir()) {
    base = *runtime;
  } else {
    auto cache = platform::user_cache_dir();
    if (!cache) return fail(cache.error());
    base = *cache;
  }
  auto folder = base / std::string(build::identifier) / "documents";
  if (auto made = platform::claim_private_folder(folder, platform::OpenFolder::Tighten); !made)
    return fail(made.error());
  return folder;
}

}  // namespace

Result<std::filesystem::path> document_folder() {
  auto shared = platform::user_temp_folder(build::product_name);
  if (shared) return shared;
  // Another account can take the name in the shared temporary folder first;
  // that must not stop the shop's printing.
  auto own = own_document_folder();
  if (!own) return fail(shared.error());
  static std::once_flag said;
  std::call_once(said, [&] {
    std::fprintf(stderr, "%s\nZentavo keeps its documents in %s instead.\n",
                 shared.error().c_str(), own->string().c_str());
  });
  return own;
}

}  // namespace zv::docrender
