// The shell's shared core: the hand-off to the main loop and its end. The
// window list is window_registry.cpp.

#include <gtk/gtk.h>

#include "platform/shell/core_linux.hpp"

namespace zv::shell::detail {

void post_to_main(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  GLibPtr<GSource, g_source_unref> source(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  // The source owns the task from here and frees it with its cleanup function.
  g_source_set_callback(
      source.get(),
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  // Attaching to the default context is safe from any thread and wakes it.
  g_source_attach(source.get(), nullptr);
}

void Core::quit_loop() {
  if (loop && loop_running) g_main_loop_quit(loop.get());
}

}  // namespace zv::shell::detail
