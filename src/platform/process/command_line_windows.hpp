#pragma once
// The one command line a Windows child receives, joined from separate
// arguments so that the child's parser (CommandLineToArgvW and the C
// runtime's, which agree on everything produced here) reads each argument
// back exactly. Only *_windows.cpp files and the Windows tests include this.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace zv::platform {

// One argument in the quoting both parsers undo: left bare when it has no
// blank, tab or quote and is not empty; otherwise within quotes, with each
// quote escaped by a backslash and the backslashes before a quote or before
// the closing quote doubled. Other backslashes stand as they are.
std::wstring quote_argument(std::wstring_view argument);

// The program always in quotes (the parsers read the first word without
// backslash escapes; a program path holds no quote), then each argument.
// Fails for a quote in the program or a line over Windows' 32767 characters.
Result<std::wstring> join_command_line(std::wstring_view program,
                                       const std::vector<std::wstring>& arguments);

}  // namespace zv::platform
