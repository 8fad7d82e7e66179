#pragma once
// Opening addresses and files in the system's default programs, and showing a
// file in the file manager.

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace zv::shell {

// Opens the address with the system's default program for its scheme (a web
// browser for http and https, the mail program for mailto, ...).
Status open_with_default_program(std::string_view address);

// Opens the file with the system's default program for its type.
Status open_path(const std::filesystem::path& file);

// Shows the file selected in the file manager (the freedesktop FileManager1
// service on the session bus); when that cannot be done, opens the file's
// folder instead. Main thread; returns at once, failures are ignored.
void show_in_folder(const std::filesystem::path& file);

}  // namespace zv::shell
