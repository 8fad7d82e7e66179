#pragma once
// The operations of other subsystems that start-up and exit call. Each is
// declared here and defined by its own subsystem; until that exists it does
// nothing (see exit_steps_pending.cpp).

#include "platform/shell/application.hpp"

namespace zv::app {

// Tally import, the step of tally_import_cancel: cancels a running Tally import;
// returns whether one was running.
bool cancel_running_import(const shell::AppHandle& app);

// Tally sync: resumes the saved background sync; returns at once and never
// fails start-up. local_starting tells it to wait for the engine's address.
void resume_sync(const shell::AppHandle& app, bool local_starting);

// Tally sync: stops the background sync; with forget = false the saved settings
// stay, so the sync resumes at the next start. Returns once the connector
// process was told to stop.
void stop_sync(const shell::AppHandle& app, bool forget);

// Local runtime: a start still on its way is told to stop and waited for (it
// stops what it started); when LocalRuntime is registered, stops the engine
// and then the database server and returns once both have stopped.
void stop_local_runtime(const shell::AppHandle& app);

// Updates: attaches the updater service; a failure ends start-up.
Status attach_updater(const shell::AppHandle& app);

// Updates: starts the update-check thread; returns at once.
void start_update_checks(const shell::AppHandle& app);

// The run-event handler's exit steps, in order: cancel a running Tally
// import, stop the sync without forgetting it, stop the local runtime.
// Main thread.
void run_exit_steps(const shell::AppHandle& app);

}  // namespace zv::app
