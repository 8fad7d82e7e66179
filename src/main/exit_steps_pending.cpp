// Stand-ins for the operations of subsystems not built yet. Each does nothing, so
// start-up and exit already call them in the right places; each subsystem
// replaces its functions here with the real ones when it arrives.

#include "main/exit_steps.hpp"

namespace zv::app {

// Tally import: no import can run before it exists.
bool cancel_running_import(const shell::AppHandle&) { return false; }

// Tally sync: there is no sync to resume or stop yet.
void resume_sync(const shell::AppHandle&, bool) {}
void stop_sync(const shell::AppHandle&, bool) {}

// Updates: no updater service to attach and no checks to run yet.
Status attach_updater(const shell::AppHandle&) { return {}; }
void start_update_checks(const shell::AppHandle&) {}

}  // namespace zv::app
