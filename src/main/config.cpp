/*
 * Gathers what the window shell is built from and finds the scripts for its pages. shell_config
 * secures the application-data folder, derives the web view's folders from it, then fills in build
 * settings and packed files. The script functions look up their file by name on each call.
 */
#include "main/config.hpp"

#include <cstdlib>

#include "common/build_settings.hpp"
#include "local/runtime_layout.hpp"
#include "platform/fs/folders.hpp"
#include "platform/fs/private_folder.hpp"

namespace zv::app {

WebViewFolders web_view_folders(const std::filesystem::path& app_data, bool app_data_moved,
                                const std::optional<std::filesystem::path>& user_cache) {
  // With data in /a and a user cache of /c, the cache is /c/<identifier>/webview; moved, or with
  // no user cache, it is /a/webview-cache.
  WebViewFolders folders{.data = app_data / "webview", .cache = app_data / "webview-cache"};
  if (!app_data_moved && user_cache)
    folders.cache = *user_cache / std::string(build::identifier) / "webview";
  return folders;
}

Result<shell::ShellConfig> shell_config() {
  auto app_data = local::app_data_dir();
  if (!app_data) return fail(app_data.error());
  if (auto created = platform::claim_private_folder(*app_data, platform::OpenFolder::Tighten); !created)
    return fail("the application data folder could not be made: " + created.error());
  // A variable set to an empty string counts as not moved.
  const char* moved = std::getenv("ZENTAVO_APP_DATA");
  // Failing to find the cache folder is no error; it only selects the fallback.
  auto cache = platform::user_cache_dir();
  auto folders = web_view_folders(*app_data, moved != nullptr && moved[0] != '\0',
                                  cache ? std::optional(*cache) : std::nullopt);

  shell::ShellConfig config;
  config.web_data_dir = folders.data;
  config.web_cache_dir = folders.cache;
  config.identifier = std::string(build::identifier);
  config.product_name = std::string(build::product_name);
  config.version = std::string(build::version);
  config.packed_pages = packed_pages();
  config.icons = packed_icons();
  return config;
}

std::string_view page_guard_script() {
  const shell::PackedFile* guard = shell::find_packed(packed_scripts(), "/page-guard.js");
  // A script missing from the package gives an empty view, not a failure.
  return guard != nullptr ? guard->bytes : std::string_view();
}

std::string_view bridge_script() {
  const shell::PackedFile* bridge = shell::find_packed(packed_scripts(), "/bridge.js");
  return bridge != nullptr ? bridge->bytes : std::string_view();
}

}  // namespace zv::app
