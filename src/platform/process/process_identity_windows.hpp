#pragma once
// What Windows tells of another process without reading its memory: the ids
// of the processes that run a program of some name, the program file a
// process runs and its command line. Only *_windows.cpp files include this.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace zv::platform {

// The ids of the running processes whose program file has this name (no
// folder; compared without regard to case).
std::vector<long> processes_named(std::wstring_view file_name);

// The full path of the program file the process runs.
Result<std::filesystem::path> process_image(long id);

// The process's command line, split into arguments as a program's own parser
// (CommandLineToArgvW) reads it; the program's name comes first.
Result<std::vector<std::wstring>> process_arguments(long id);

// Whether two paths name the same file as Windows compares them: without
// regard to case or to the kind of slash, after "." and ".." are resolved.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace zv::platform
