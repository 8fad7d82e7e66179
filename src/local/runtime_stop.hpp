#pragma once
// Ends the local runtime: the engine first, by forced termination, then the
// database server by its own clean shutdown (forced only if that fails; see
// stop_database_server).

#include "local/database_server.hpp"
#include "local/local_runtime.hpp"

namespace zv::local {

// Returns once both processes have ended, or were forced to; a second call
// does nothing. Every wait is bounded, so even a server that hangs lets it
// return within seconds; still, it waits for processes: on the window's
// thread only at exit.
// grace_until shortens the server's grace (see stop_database_server).
void stop_local_runtime(LocalRuntime& runtime, StopDeadline grace_until = StopDeadline::max());

}  // namespace zv::local
