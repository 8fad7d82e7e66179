#pragma once
// The program's main thread, and the check that work bound to it runs there.
// The window shell marks the thread that runs its event loop; functions that
// must run on it (they touch windows or state only that thread changes)
// check it instead of saying so in a comment. Off that thread the check is a
// failure that names the function, and it is written to the error output, so
// the caller refuses the work: a test sees the failure, a shop's program
// carries on without the wrong-thread call.

#include <string_view>

#include "common/result.hpp"

namespace zv {

// Makes the calling thread the main thread (the window shell's event loop).
void mark_main_thread();
// True on the main thread, and wherever no main thread was marked (a test
// or a tool without a window shell).
[[nodiscard]] bool on_main_thread();
// Succeeds on the main thread; otherwise the failure names the function.
[[nodiscard]] Status require_main_thread(std::string_view function);

}  // namespace zv
