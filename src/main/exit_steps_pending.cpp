// Stand-ins for the operations of Parts not built yet. Each does nothing, so
// start-up and exit already call them in the right places; each subsystem
// replaces its functions here with the real ones when it arrives.

#include "main/exit_steps.hpp"

namespace zv::app {

// Tally import: no import can run before it exists.
bool cancel_running_import(const shell::AppHandle&) { return false; }

// Tally sync: there is no sync to resume or stop yet.
void resume_sync(const shell::AppHandle&, bool) {}
void stop_sync(const shell::AppHandle&, bool) {}

// Local runtime stop: LocalRuntime is never registered while the window does
// not run the local start sequence, so there is nothing to stop.
void stop_local_runtime(const shell::AppHandle&) {}

// Updates: no updater service to attach and no checks to run yet.
Status attach_updater(const shell::AppHandle&) { return {}; }
void start_update_checks(const shell::AppHandle&) {}

}  // namespace zv::app
