// The shell's shared core: the hand-off to the main loop and the window list.

#include <gtk/gtk.h>

#include "platform/shell/core_linux.hpp"

#include <algorithm>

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

WindowImpl* Core::find_window(std::string_view label) const {
  auto found = windows.find(label);
  return found == windows.end() ? nullptr : found->second.get();
}

void Core::window_destroyed(const std::string& label) {
  {
    std::lock_guard lock(labels_mutex);
    labels.erase(label);
  }
  auto found = windows.find(label);
  if (found == windows.end()) return;
  // The window object may be the caller (its destroy handler); free it later.
  auto window = std::move(found->second);
  windows.erase(found);
  post_to_main([window = std::shared_ptr<WindowImpl>(std::move(window))] {});
  // Closing the last visible window ends the event loop, as the user expects
  // when the program's one visible window closes; hidden windows doing the
  // program's own work (drawing a bill) are closed by the exit.
  if (std::none_of(windows.begin(), windows.end(),
                   [](const auto& entry) { return entry.second->options().visible; }))
    quit_loop();
}

void Core::quit_loop() {
  if (loop && loop_running) g_main_loop_quit(loop.get());
}

void Core::close_all_windows() {
  std::vector<WindowImpl*> open;
  for (auto& [label, window] : windows) open.push_back(window.get());
  for (auto* window : open) window->close();
}

}  // namespace zv::shell::detail
