// The application's windows by label, the same on every platform: the list
// the main thread keeps and the labels any thread may read. Making the
// native window and ending the loop are each platform's own
// (window_linux.cpp, window_windows.cpp, core_linux.cpp, core_windows.cpp).

#include "platform/shell/application.hpp"
#if defined(_WIN32)
#include "platform/shell/core_windows.hpp"
#else
#include "platform/shell/core_linux.hpp"
#endif

#include <algorithm>
#include <mutex>
#include <vector>

#include "common/thread_rules.hpp"

namespace zv::shell {

namespace detail {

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
  // The window object may be the caller (its destroy handler or window
  // procedure); free it later.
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

void Core::close_all_windows() {
  std::vector<WindowImpl*> open;
  for (auto& [label, window] : windows) open.push_back(window.get());
  for (auto* window : open) window->close();
}

}  // namespace detail

Result<Window*> Application::create_window(WindowOptions options) {
  if (auto here = require_main_thread("Application::create_window"); !here) return fail(here.error());
  if (options.label.empty()) return fail("a window needs a label");
  if (core_->find_window(options.label) != nullptr)
    return fail("a window labelled \"" + options.label + "\" already exists");
  auto window = detail::create_window_impl(*core_, std::move(options));
  if (!window) return fail(window.error());
  Window* created = window->get();
  {
    std::lock_guard lock(core_->labels_mutex);
    core_->labels.insert(created->label());
  }
  core_->windows.emplace(created->label(), std::move(*window));
  return created;
}

Window* Application::window(std::string_view label) {
  if (!require_main_thread("Application::window")) return nullptr;
  return core_->find_window(label);
}

}  // namespace zv::shell
