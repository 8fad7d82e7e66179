#pragma once
// Start-up's own steps: what needs no window (run as soon as the program
// knows it is the only instance, so that the local start overlaps the
// building of the window), the set-up step with the main window and its
// rules, and the second-launch handler.

#include <memory>
#include <optional>

#include "commands/access_rules.hpp"
#include "common/result.hpp"
#include "main/start_address.hpp"
#include "platform/shell/application.hpp"

namespace zv::app {

// What the first steps decide and the set-up step uses.
struct Launch {
  // The command access rules in force, handed over by the command surface.
  std::shared_ptr<commands::LiveAccessRules> rules;
  // Set by the first steps.
  std::optional<StartPlan> plan;
};

// The first steps: the data folder, the run mode and start address (the
// access rules follow the mode), the sync's resume and then the local start
// on its own task. Any failure ends start-up.
[[nodiscard]] Status first_steps(const shell::AppHandle& app, Launch& launch);

// The set-up step: the main window on its first page, shown what the local
// start has reached, then the update check on its own thread. Runs on the
// main thread before any event.
[[nodiscard]] Status set_up(shell::Application& app, const Launch& launch);

// A second launch: restore, show and focus the main window when it exists.
void on_second_launch(shell::Application& app);

}  // namespace zv::app
