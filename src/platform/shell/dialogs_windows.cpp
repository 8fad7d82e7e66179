// Message dialogs on Windows: TaskDialogIndirect, over the main window, run on
// the main thread; a calling thread waits for the answer.

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <future>
#include <optional>
#include <stop_token>

#include "platform/shell/core_windows.hpp"
#include "platform/shell/dialogs.hpp"
#include "platform/wide_text_windows.hpp"

namespace zv::shell {

namespace detail {

// One dialog asked for; its answer is given exactly once: when the user
// closes it, or with "no" when the program exits first.
struct PendingDialog {
  std::promise<bool> answer;
  bool answered = false;  // main thread, or under Core::dialogs_mutex at exit
  HWND hwnd = nullptr;    // main thread, while the dialog is on screen

  void give(bool value) {
    if (answered) return;
    answered = true;
    answer.set_value(value);
  }
};

void Core::close_open_dialogs() {
  std::vector<std::shared_ptr<PendingDialog>> open;
  {
    std::lock_guard lock(dialogs_mutex);
    open.swap(open_dialogs);
  }
  for (auto& dialog : open) {
    HWND hwnd = std::exchange(dialog->hwnd, nullptr);
    dialog->give(false);
    if (hwnd != nullptr) PostMessageW(hwnd, WM_CLOSE, 0, 0);
  }
}

namespace {

std::wstring wide(const std::string& text) {
  auto converted = platform::to_wide(text);
  return converted ? *converted : std::wstring();
}

PCWSTR icon_of(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return TD_WARNING_ICON;
    case MessageKind::Error:
      return TD_ERROR_ICON;
    case MessageKind::Info:
      break;
  }
  return TD_INFORMATION_ICON;
}

// Links in a dialog's text open in the browser.
HRESULT CALLBACK dialog_events(HWND hwnd, UINT notification, WPARAM, LPARAM lparam, LONG_PTR data) {
  auto* pending = reinterpret_cast<PendingDialog*>(data);
  if (notification == TDN_CREATED && pending != nullptr) pending->hwnd = hwnd;
  if (notification == TDN_DESTROYED && pending != nullptr) pending->hwnd = nullptr;
  if (notification == TDN_HYPERLINK_CLICKED && lparam != 0)
    ShellExecuteW(hwnd, L"open", reinterpret_cast<LPCWSTR>(lparam), nullptr, nullptr, SW_SHOWNORMAL);
  return S_OK;
}

}  // namespace

// Runs a TaskDialog on this thread until it is closed; true for "yes" (or
// "OK" for a message).
bool run_task_dialog(HWND owner, const std::wstring& window_title, const std::wstring& instruction,
                     const std::wstring& content, PCWSTR icon,
                     const std::optional<std::pair<std::wstring, std::wstring>>& yes_no,
                     PendingDialog* pending, bool take_focus = true) {
  TASKDIALOG_BUTTON buttons[2]{};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_ENABLE_HYPERLINKS | TDF_POSITION_RELATIVE_TO_WINDOW;
  // A dialog that appears by itself does not pull the program to the front.
  // TaskDialog still takes the keyboard when the program is in front already.
  if (!take_focus) config.dwFlags |= TDF_NO_SET_FOREGROUND;
  config.pszWindowTitle = window_title.c_str();
  config.pszMainInstruction = instruction.c_str();
  config.pszContent = content.empty() ? nullptr : content.c_str();
  config.pszMainIcon = icon;
  config.pfCallback = dialog_events;
  config.lpCallbackData = reinterpret_cast<LONG_PTR>(pending);
  if (yes_no) {
    buttons[0] = {IDYES, yes_no->first.c_str()};
    buttons[1] = {IDNO, yes_no->second.c_str()};
    config.pButtons = buttons;
    config.cButtons = 2;
    config.nDefaultButton = IDYES;
  } else {
    config.dwCommonButtons = TDCBF_OK_BUTTON;
  }
  int pressed = 0;
  if (FAILED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr))) return false;
  return pressed == IDYES || pressed == IDOK;
}

void show_runtime_missing(const std::string& product_name, const std::string& message) {
  // Where Microsoft offers the Evergreen WebView2 Runtime for download.
  static const std::wstring where =
      L"Get the free WebView2 Runtime from Microsoft at "
      L"<a href=\"https://go.microsoft.com/fwlink/p/?LinkId=2124703\">"
      L"https://go.microsoft.com/fwlink/p/?LinkId=2124703</a>, install it, then start " +
      wide(product_name) + L" again.";
  (void)run_task_dialog(nullptr, wide(product_name), wide(message), where, TD_ERROR_ICON,
                        std::nullopt, nullptr);
}

}  // namespace detail

namespace {

using detail::Core;
using detail::PendingDialog;

struct Request {
  MessageDialog dialog;
  std::optional<std::string> yes;
  std::optional<std::string> no;
};

void forget(Core& core, const std::shared_ptr<PendingDialog>& pending) {
  std::lock_guard lock(core.dialogs_mutex);
  std::erase(core.open_dialogs, pending);
}

// Main thread: shows the dialog until it is closed, then answers.
void open_dialog(const std::shared_ptr<Core>& core, const Request& request,
                 const std::shared_ptr<PendingDialog>& pending) {
  if (pending->answered) return;
  if (core->exiting || core->app == nullptr) {
    forget(*core, pending);
    pending->give(false);
    return;
  }
  HWND owner = nullptr;
  if (auto* window = core->find_window(request.dialog.parent_label)) owner = window->hwnd();
  std::optional<std::pair<std::wstring, std::wstring>> yes_no;
  if (request.yes && request.no)
    yes_no.emplace(detail::wide(*request.yes), detail::wide(*request.no));
  const bool yes = detail::run_task_dialog(owner, detail::wide(core->config.product_name),
                                           detail::wide(request.dialog.title),
                                           detail::wide(request.dialog.text),
                                           detail::icon_of(request.dialog.kind), yes_no, pending.get(),
                                           request.dialog.take_focus);
  forget(*core, pending);
  pending->give(yes);
}

// Main thread: a stop request closes the dialog and counts as cancelled.
void cancel_dialog(Core& core, const std::shared_ptr<PendingDialog>& pending) {
  forget(core, pending);
  HWND hwnd = std::exchange(pending->hwnd, nullptr);
  pending->give(false);
  if (hwnd != nullptr) PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

bool run_dialog(const AppHandle& app, Request request, std::stop_token stop) {
  const std::shared_ptr<Core>& core = detail::Access::core(app);
  if (!core->dialogs) return false;
  auto pending = std::make_shared<PendingDialog>();
  auto answer = pending->answer.get_future();
  {
    // Checked and registered under the lock the exit takes to answer every
    // registered dialog: a dialog is either answered there or never opened.
    std::lock_guard lock(core->dialogs_mutex);
    if (core->exiting || stop.stop_requested()) return false;
    core->open_dialogs.push_back(pending);
  }
  // The answer is given on the main thread, where the dialog lives.
  std::stop_callback on_stop(stop, [core, pending] {
    detail::post_to_main([core, pending] { cancel_dialog(*core, pending); });
  });
  if (core->on_main_thread()) {
    // TaskDialogIndirect runs its own loop until the dialog is closed.
    open_dialog(core, request, pending);
    return answer.get();
  }
  detail::post_to_main([core, request = std::move(request), pending] {
    open_dialog(core, request, pending);
  });
  return answer.get();
}

}  // namespace

void show_message(const AppHandle& app, MessageDialog dialog, std::stop_token stop) {
  (void)run_dialog(app, Request{std::move(dialog), std::nullopt, std::nullopt}, std::move(stop));
}

bool ask(const AppHandle& app, MessageDialog dialog, std::string yes, std::string no,
         std::stop_token stop) {
  return run_dialog(app, Request{std::move(dialog), std::move(yes), std::move(no)},
                    std::move(stop));
}

}  // namespace zv::shell
