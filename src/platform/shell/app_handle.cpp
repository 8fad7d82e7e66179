// AppHandle: what any thread may ask of the application. Everything that
// touches a window is handed to the main loop.

#include "platform/shell/application.hpp"
// The one file of the shell shared by both platforms: it needs only each
// platform's core (its main-loop hand-off and state).
#if defined(_WIN32)
#include "platform/shell/core_windows.hpp"
#else
#include "platform/shell/core_linux.hpp"
#endif

namespace zv::shell {

using detail::post_to_main;

// --- AppHandle -------------------------------------------------------------

StateRegistry& AppHandle::states() const { return core_->states; }

const ShellConfig& AppHandle::config() const { return core_->config; }

std::string AppHandle::packed_url(std::string_view path) const {
  std::string url = core_->config.packed_scheme + "://" + core_->config.packed_host;
  if (!path.starts_with('/')) url += '/';
  url += path;
  return url;
}

bool AppHandle::has_window(std::string_view label) const {
  std::lock_guard lock(core_->labels_mutex);
  return core_->labels.contains(label);
}

void AppHandle::navigate(std::string label, std::string url) const {
  post_to_main([core = core_, label = std::move(label), url = std::move(url)] {
    if (auto* window = core->find_window(label)) window->navigate(url);
  });
}

void AppHandle::eval(std::string label, std::string script) const {
  post_to_main([core = core_, label = std::move(label), script = std::move(script)] {
    if (auto* window = core->find_window(label)) window->eval(script);
  });
}

void AppHandle::present(std::string label) const {
  post_to_main([core = core_, label = std::move(label)] {
    if (auto* window = core->find_window(label)) window->present();
  });
}

void AppHandle::run_on_main(std::function<void(Application&)> task) const {
  post_to_main([core = core_, task = std::move(task)] {
    if (core->app != nullptr && !core->exiting) task(*core->app);
  });
}

bool AppHandle::run_on_main_unless_ended(std::function<void(Application&)> task) const {
  std::lock_guard lock(core_->hand_off_mutex);
  // Refused, the task is freed on this thread when it returns.
  if (core_->hand_off_closed) return false;
  post_to_main([core = core_, task = std::move(task)] {
    if (core->app != nullptr && !core->exiting) task(*core->app);
  });
  return true;
}

void AppHandle::exit() const {
  post_to_main([core = core_] {
    core->close_all_windows();
    core->quit_loop();
  });
}

void AppHandle::restart() const {
  post_to_main([core = core_] {
    core->restart_requested = true;
    if (core->guard) core->guard->release();
    core->close_all_windows();
    core->quit_loop();
  });
}

void AppHandle::release_single_instance() const {
  post_to_main([core = core_] {
    if (core->guard) core->guard->release();
  });
}

}  // namespace zv::shell
