// Message dialogs' arguments, the same on every platform: a message or a
// question becomes one request for the platform's dialog (dialogs_linux.cpp,
// dialogs_windows.cpp).

#include "platform/shell/dialog_steps.hpp"
#include "platform/shell/dialogs.hpp"
#if defined(_WIN32)
#include "platform/shell/core_windows.hpp"
#else
#include "platform/shell/core_linux.hpp"
#endif

#include <mutex>
#include <vector>

namespace zv::shell {

namespace detail {

void forget_dialog(Core& core, const std::shared_ptr<PendingDialog>& pending) {
  std::lock_guard lock(core.dialogs_mutex);
  std::erase(core.open_dialogs, pending);
}

}  // namespace detail

void show_message(const AppHandle& app, MessageDialog dialog, std::stop_token stop) {
  (void)detail::run_dialog(app, detail::DialogRequest{std::move(dialog), std::nullopt, std::nullopt},
                           std::move(stop));
}

bool ask(const AppHandle& app, MessageDialog dialog, std::string yes, std::string no,
         std::stop_token stop) {
  return detail::run_dialog(
      app, detail::DialogRequest{std::move(dialog), std::move(yes), std::move(no)}, std::move(stop));
}

}  // namespace zv::shell
