#pragma once
// Ends the local runtime: the engine first, by forced termination, then the
// database server by its shutdown tool (forced only if that fails).

#include "local/local_runtime.hpp"

namespace zv::local {

// Returns once both processes have ended; a second call does nothing.
// Blocks without a time limit: never call it on the window's thread except
// at exit.
void stop_local_runtime(LocalRuntime& runtime);

}  // namespace zv::local
