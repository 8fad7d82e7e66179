/*
 * Stops the engine before the database server it uses, emptying each slot under that slot's own
 * lock.
 */
#include "local/runtime_stop.hpp"

#include "local/database_server.hpp"

namespace zv::local {

void stop_local_runtime(LocalRuntime& runtime, StopDeadline grace_until) {
  runtime.engine_slot.with([](std::optional<platform::ChildProcess>& slot) {
    if (!slot) return;
    stop_engine(*slot);
    // Emptied, the slot makes a second stop pass over this engine.
    slot.reset();
  });
  runtime.database_slot.with([&](std::optional<platform::ChildProcess>& slot) {
    if (!slot) return;
    stop_database_server(runtime.mariadb_dir, runtime.database_port, runtime.root_password, *slot,
                         {}, grace_until);
    slot.reset();
  });
}

}  // namespace zv::local
