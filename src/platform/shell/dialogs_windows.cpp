// Message dialogs on Windows: TaskDialogIndirect, over the main window, run on
// the main thread; a calling thread waits for the answer.

#include <windows.h>

#include <atomic>
#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <future>
#include <optional>
#include <stop_token>

#include "platform/shell/core_windows.hpp"
#include "platform/shell/start_failure.hpp"
#include "platform/shell/dialog_steps.hpp"
#include "platform/shell/dialogs.hpp"
#include "platform/shell/task_dialog_windows.hpp"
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

// One dialog being shown, as its events see it.
struct DialogCall {
  PendingDialog* pending = nullptr;
  HWND owner = nullptr;
  bool take_focus = true;
  HWND previously_active = nullptr;  // this thread's active window before it
};

// Dialogs that appeared by themselves and were not clicked into yet (main
// thread only): the window under each keeps the keyboard and stays usable,
// and keys that reach the dialog anyway answer nothing. The dialog's own
// message loop hands every message to the thread's message filter first.
struct Unclaimed {
  HWND dialog;
  HWND owner;
  HWND back;  // the window that keeps the keyboard
};
thread_local std::vector<Unclaimed> unclaimed;
thread_local HHOOK unclaimed_filter = nullptr;

bool is_button_down(UINT message) {
  switch (message) {
    case WM_LBUTTONDOWN: case WM_RBUTTONDOWN: case WM_MBUTTONDOWN: case WM_XBUTTONDOWN:
    case WM_NCLBUTTONDOWN: case WM_NCRBUTTONDOWN: case WM_NCMBUTTONDOWN: case WM_NCXBUTTONDOWN:
      return true;
    default:
      return false;
  }
}

UINT give_back_message() {
  static const UINT message = RegisterWindowMessageW(L"ZentavoDialogGiveBack");
  return message;
}

void forget_unclaimed(HWND dialog) {
  std::erase_if(unclaimed, [dialog](const Unclaimed& u) { return u.dialog == dialog; });
  if (unclaimed.empty() && unclaimed_filter != nullptr)
    UnhookWindowsHookEx(std::exchange(unclaimed_filter, nullptr));
}

LRESULT CALLBACK filter_unclaimed(int code, WPARAM wparam, LPARAM lparam) {
  if (code >= 0 && lparam != 0) {
    const MSG& msg = *reinterpret_cast<const MSG*>(lparam);
    HWND root = msg.hwnd != nullptr ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    auto found = std::find_if(unclaimed.begin(), unclaimed.end(),
                              [root](const Unclaimed& u) { return root != nullptr && u.dialog == root; });
    if (found != unclaimed.end()) {
      // The dialog is on screen and took the keyboard as it appeared: back
      // to the window that had it.
      if (msg.message == give_back_message()) {
        if (found->back != nullptr && IsWindow(found->back)) SetActiveWindow(found->back);
        return 1;
      }
      if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) return 1;  // answers nothing
      if (is_button_down(msg.message)) {
        // Clicked into: from here it is modal as any dialog, and the click
        // goes on to what it was on (a button answers at once). The
        // dialog's end enables the owner again.
        if (found->owner != nullptr) EnableWindow(found->owner, FALSE);
        forget_unclaimed(root);
      }
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// A dialog that appears by itself gives the keyboard back to the window
// that had it, and leaves its owner usable, until it is clicked into.
void leave_unclaimed(HWND dialog, const DialogCall& call) {
  if (call.owner != nullptr) EnableWindow(call.owner, TRUE);
  HWND back = call.previously_active != nullptr ? call.previously_active : call.owner;
  unclaimed.push_back({dialog, call.owner, back});
  if (unclaimed_filter == nullptr)
    unclaimed_filter = SetWindowsHookExW(WH_MSGFILTER, filter_unclaimed, nullptr, GetCurrentThreadId());
  // Not yet shown: it is activated as it appears, so the keyboard goes back
  // from its message loop, once it is on screen.
  PostMessageW(dialog, give_back_message(), 0, 0);
}

// Links in a dialog's text open in the browser.
HRESULT CALLBACK dialog_events(HWND hwnd, UINT notification, WPARAM, LPARAM lparam, LONG_PTR data) {
  auto* call = reinterpret_cast<DialogCall*>(data);
  if (notification == TDN_CREATED && call != nullptr) {
    if (call->pending != nullptr) call->pending->hwnd = hwnd;
    if (!call->take_focus) leave_unclaimed(hwnd, *call);
  }
  if (notification == TDN_DESTROYED && call != nullptr) {
    if (call->pending != nullptr) call->pending->hwnd = nullptr;
    forget_unclaimed(hwnd);
  }
  if (notification == TDN_HYPERLINK_CLICKED && lparam != 0)
    ShellExecuteW(hwnd, L"open", reinterpret_cast<LPCWSTR>(lparam), nullptr, nullptr, SW_SHOWNORMAL);
  return S_OK;
}

}  // namespace

bool run_task_dialog(HWND owner, const std::wstring& window_title, const std::wstring& instruction,
                     const std::wstring& content, PCWSTR icon,
                     const std::optional<std::pair<std::wstring, std::wstring>>& yes_no,
                     PendingDialog* pending, bool take_focus) {
  TASKDIALOG_BUTTON buttons[2]{};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_ENABLE_HYPERLINKS | TDF_POSITION_RELATIVE_TO_WINDOW;
  // A dialog that appears by itself does not pull the program to the front,
  // and leaves the keyboard where it was (dialog_events).
  if (!take_focus) config.dwFlags |= TDF_NO_SET_FOREGROUND;
  DialogCall call{pending, owner, take_focus, GetActiveWindow()};
  config.pszWindowTitle = window_title.c_str();
  config.pszMainInstruction = instruction.c_str();
  config.pszContent = content.empty() ? nullptr : content.c_str();
  config.pszMainIcon = icon;
  config.pfCallback = dialog_events;
  config.lpCallbackData = reinterpret_cast<LONG_PTR>(&call);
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

namespace {
// A start failure was shown in a dialog of its own.
std::atomic<bool> start_failure_shown{false};
}  // namespace

void show_runtime_missing(const std::string& product_name, const std::string& message) {
  start_failure_shown = true;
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

void show_start_failure(const std::string& product_name, const std::string& sentence) {
  if (detail::start_failure_shown.exchange(true)) return;
  (void)detail::run_task_dialog(nullptr, detail::wide(product_name), detail::wide(sentence), L"", TD_ERROR_ICON,
                                std::nullopt, nullptr);
}

namespace {

using detail::Core;
using detail::PendingDialog;
using detail::forget_dialog;

using Request = detail::DialogRequest;

// Main thread: shows the dialog until it is closed, then answers.
void open_dialog(const std::shared_ptr<Core>& core, const Request& request,
                 const std::shared_ptr<PendingDialog>& pending) {
  if (pending->answered) return;
  if (core->exiting || core->app == nullptr) {
    forget_dialog(*core, pending);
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
  forget_dialog(*core, pending);
  pending->give(yes);
}

// Main thread: a stop request closes the dialog and counts as cancelled.
void cancel_dialog(Core& core, const std::shared_ptr<PendingDialog>& pending) {
  forget_dialog(core, pending);
  HWND hwnd = std::exchange(pending->hwnd, nullptr);
  pending->give(false);
  if (hwnd != nullptr) PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

}  // namespace

bool detail::run_dialog(const AppHandle& app, Request request, std::stop_token stop) {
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

}  // namespace zv::shell
