#pragma once
// desktop_mode and choose_mode: reading and changing the run mode from the page.

#include <filesystem>
#include <functional>

#include "common/result.hpp"
#include "commands/command_table.hpp"

namespace zv::app {

// What the two commands need from the application.
struct ModeServices {
  std::function<Result<std::filesystem::path>()> app_data_dir;
  // Whether a local installation lies beside the program (ZENTAVO_LOCAL
  // does not affect this).
  std::function<bool()> local_available;
  // Reads ZENTAVO_LOCAL; nullptr when unset.
  std::function<const char*()> zentavo_local;
  // After the file is written: stop the local runtime when it runs (and wait
  // for it), release the single-instance guard, and restart the program
  // through the normal exit.
  std::function<void()> restart;
};

commands::Outcome desktop_mode(const ModeServices& services);
// On success the program restarts and the page gets no reply it could use.
commands::Outcome choose_mode(const ModeServices& services, const commands::Arguments& arguments);

Status add_mode_commands(commands::CommandTable& table, ModeServices services);

}  // namespace zv::app
