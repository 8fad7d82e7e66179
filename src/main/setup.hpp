#pragma once
// The set-up step, the main window with its rules, and the
// second-launch and run-event handlers.

#include "common/result.hpp"
#include "platform/shell/application.hpp"

namespace zv::app {

// The set-up step, in its ten steps; runs on the main thread before any event.
Status set_up(shell::Application& app);

// A second launch: restore, show and focus the main window when it exists.
void on_second_launch(shell::Application& app);

// Of all run events only the exit event is acted on: the exit steps.
void on_run_event(shell::Application& app, shell::RunEvent event);

}  // namespace zv::app
