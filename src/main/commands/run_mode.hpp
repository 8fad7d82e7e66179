#pragma once
// The shop owner's stored run mode: one word in the file "mode" of the
// application-data folder. The engine acts on it; the shell stores it,
// reports it and restarts when it changes.

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.hpp"

namespace zv::app {

enum class RunMode { Cloud, Local, Copy };

std::string_view to_string(RunMode mode);
// Exactly "cloud", "local" or "copy"; anything else is no mode.
std::optional<RunMode> parse_run_mode(std::string_view word);

std::filesystem::path mode_file_path(const std::filesystem::path& app_data);

// ZENTAVO_LOCAL of exactly one character decides first ("1" local, "0"
// cloud); otherwise the mode file, trimmed. A missing, unreadable or non-text
// file, or another word, is no mode. zentavo_local is the variable's value,
// nullptr when unset.
std::optional<RunMode> read_run_mode(const char* zentavo_local,
                                     const std::filesystem::path& app_data);

// Creates the folder with its parents, then writes exactly the word.
Status write_run_mode(const std::filesystem::path& app_data, RunMode mode);

}  // namespace zv::app
