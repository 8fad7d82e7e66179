#pragma once
// Where the main window stood when it last closed, kept for the next start:
// the "window" file in the application data folder holds its frame's
// position, its inner size and whether it was maximised, as one line of
// five numbers ("x y width height maximised").

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/shell/application.hpp"

namespace zv::app {

std::filesystem::path placement_file_path(const std::filesystem::path& app_data);
// Only a line of five plain integers within sensible bounds counts.
std::optional<shell::WindowPlacement> parse_placement(std::string_view text);
std::string placement_text(const shell::WindowPlacement& placement);
std::optional<shell::WindowPlacement> read_placement(const std::filesystem::path& app_data);
Status write_placement(const std::filesystem::path& app_data, const shell::WindowPlacement& placement);

}  // namespace zv::app
