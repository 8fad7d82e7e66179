#pragma once
// The set-up step, the main window with its rules, and the second-launch
// handler.

#include "common/result.hpp"
#include "platform/shell/application.hpp"

namespace zv::app {

// The set-up step: the data folder, the run mode and start address, the main
// window, and the local start on its own thread. Runs on the main thread
// before any event.
Status set_up(shell::Application& app);

// A second launch: restore, show and focus the main window when it exists.
void on_second_launch(shell::Application& app);

}  // namespace zv::app
