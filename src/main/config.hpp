#pragma once
// The application configuration that the window shell is built
// from. The values themselves are build settings (cmake/settings.cmake).

#include <span>

#include "platform/shell/application.hpp"

namespace zv::app {

// Compiled in from dist/ and icons/ by the build.
std::span<const shell::PackedFile> packed_pages();    // /starting.html, /index.html
std::span<const shell::PackedFile> packed_icons();    // PNG icons
std::span<const shell::PackedFile> packed_scripts();  // /page-guard.js, /bridge.js

// Identity, packed front end and icons for the window shell.
shell::ShellConfig shell_config();

// The page guard script, the main window's start-up script.
std::string_view page_guard_script();

// The page's side of the commands (window.zentavo), injected into every frame.
std::string_view bridge_script();

}  // namespace zv::app
