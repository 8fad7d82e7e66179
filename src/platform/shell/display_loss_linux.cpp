// When the connection to the X display is lost (the session ends, the X
// server dies), Xlib calls its I/O error handler and then ends the process:
// the event loop never returns, so the exit steps would never run and the
// database server and engine would outlive the program. The handler runs them
// first, then ends the process as Xlib would have.

#include "platform/shell/core_linux.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>

// Last: Xlib defines macros (Status, None, Bool) that clash with other code.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace zv::shell::detail {

namespace {

// The one application of this process; set once before the handler is
// installed and never cleared, since the handler may run at any moment.
std::atomic<Core*> watched_core{nullptr};

int on_display_lost(Display*) {
  static std::atomic<bool> running{false};
  if (!running.exchange(true)) {
    if (Core* core = watched_core.load()) {
      core->exiting = true;
      // Each step is bounded; none needs the display.
      (void)run_exit_steps(*core);
    }
  }
  std::fprintf(stderr, "Zentavo lost its connection to the display and has closed.\n");
  ::_exit(1);
}

}  // namespace

void run_exit_steps_if_display_is_lost(Core& core) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  watched_core.store(&core);
  XSetIOErrorHandler(on_display_lost);
}

}  // namespace zv::shell::detail
