#pragma once
// The program's command line: it opens the window and takes no arguments,
// except that --help (or -h) and --version answer and end at once, before
// anything is set up, as a person typing them in a terminal expects. Any
// other argument is ignored.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zv::app {

// The text to print for these arguments (the program's name left out), or
// nothing when the window is to open.
std::optional<std::string> command_line_answer(std::span<const std::string_view> arguments,
                                               std::string_view product, std::string_view version);

}  // namespace zv::app
