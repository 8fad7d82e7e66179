#pragma once
// The application configuration that the window shell is built
// from. The values themselves are build settings (cmake/settings.cmake).

#include <filesystem>
#include <optional>
#include <span>

#include "common/result.hpp"

#include "platform/shell/application.hpp"

namespace zv::app {

// Compiled in from dist/ and icons/ by the build.
std::span<const shell::PackedFile> packed_pages();    // /starting.html, /index.html, /reconnecting.html
std::span<const shell::PackedFile> packed_icons();    // PNG icons
std::span<const shell::PackedFile> packed_scripts();  // /page-guard.js, /bridge.js

// Where the web view keeps its data and caches: its data inside the
// application-data folder, so that moving that folder (ZENTAVO_APP_DATA)
// moves cookies and storage with it; its caches in the user's cache folder,
// or beside its data when the application-data folder was moved.
struct WebViewFolders {
  std::filesystem::path data;
  std::filesystem::path cache;
};
WebViewFolders web_view_folders(const std::filesystem::path& app_data, bool app_data_moved,
                                const std::optional<std::filesystem::path>& user_cache);

// Identity, packed front end, icons and the web view's folders for the window
// shell; the application-data folder is created for the user alone.
Result<shell::ShellConfig> shell_config();

// The page guard script, the main window's start-up script.
std::string_view page_guard_script();

// The page's side of the commands (window.zentavo), injected into every frame.
std::string_view bridge_script();

}  // namespace zv::app
