#pragma once
// What each platform's dialogs provide to the portable part of the dialog
// service (dialogs.cpp, dialogs_progress.cpp): the steps that touch the
// toolkit. Internal to src/platform/shell.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/shell/dialogs.hpp"

namespace zv::shell::detail {

struct Core;
struct PendingDialog;

// A message (no buttons given) or a question (both given).
struct DialogRequest {
  MessageDialog dialog;
  std::optional<std::string> yes;
  std::optional<std::string> no;
};

// Shows the dialog from any thread and waits for its answer (each platform's
// own: dialogs_linux.cpp, dialogs_windows.cpp).
bool run_dialog(const AppHandle& app, DialogRequest request, std::stop_token stop);

// Takes an answered or abandoned dialog off the core's list of open ones.
void forget_dialog(Core& core, const std::shared_ptr<PendingDialog>& pending);

// The progress window on the main thread (dialogs_progress_linux.cpp,
// dialogs_progress_windows.cpp); dialogs_progress.cpp hands each step there.
std::shared_ptr<ProgressWindow::State> new_progress_state(std::shared_ptr<Core> core);
void open_progress(const std::shared_ptr<ProgressWindow::State>& state, const std::string& title);
void show_progress(const std::shared_ptr<ProgressWindow::State>& state, const std::string& text,
                   std::optional<double> fraction);
void close_progress(const std::shared_ptr<ProgressWindow::State>& state);
// The "Cancel" button: given on_cancel, shown or hidden.
void set_progress_cancel(const std::shared_ptr<ProgressWindow::State>& state,
                         const std::function<void()>& on_cancel, bool shown);

}  // namespace zv::shell::detail
