// The progress window's hand-off, the same on every platform: its owner may
// be any thread; every step that touches a window runs on the main loop, in
// the order asked.

#include "platform/shell/dialog_steps.hpp"
#include "platform/shell/dialogs.hpp"
#if defined(_WIN32)
#include "platform/shell/core_windows.hpp"
#else
#include "platform/shell/core_linux.hpp"
#endif

namespace zv::shell {

std::unique_ptr<ProgressWindow> ProgressWindow::open(const AppHandle& app, std::string title,
                                                     std::function<void()> on_cancel) {
  auto state = detail::new_progress_state(detail::Access::core(app));
  auto window = std::unique_ptr<ProgressWindow>(new ProgressWindow(state));
  window->on_cancel_ = std::move(on_cancel);
  detail::post_to_main([state, title = std::move(title)] { detail::open_progress(state, title); });
  return window;
}

void ProgressWindow::cancellable(bool can) {
  if (!on_cancel_) return;
  detail::post_to_main([state = state_, on_cancel = on_cancel_, can] {
    detail::set_progress_cancel(state, on_cancel, can);
  });
}

void ProgressWindow::update(std::string text, std::optional<double> fraction) {
  detail::post_to_main([state = state_, text = std::move(text), fraction] {
    detail::show_progress(state, text, fraction);
  });
}

ProgressWindow::~ProgressWindow() {
  detail::post_to_main([state = state_] { detail::close_progress(state); });
}

#if defined(_WIN32)
// Windows has no "Cancel" button in its progress window yet: the download
// goes on to its end there, as before.
void detail::set_progress_cancel(const std::shared_ptr<ProgressWindow::State>&,
                                 const std::function<void()>&, bool) {}
#endif

}  // namespace zv::shell
