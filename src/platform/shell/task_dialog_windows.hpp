#pragma once
// The shell's message dialogs on Windows: a TaskDialog run on the calling
// (main) thread. Internal to src/platform/shell.

#include <windows.h>

#include <optional>
#include <string>
#include <utility>

namespace zv::shell::detail {

struct PendingDialog;

// Runs a TaskDialog over the owner until it is closed; true for "yes" (or
// "OK" for a message). Without take_focus the dialog appears by itself: the
// window that had the keyboard keeps it and the owner stays usable, keys
// that reach the dialog answer nothing, and a click into it makes it modal
// as any other. pending (may be null) learns the dialog's window.
bool run_task_dialog(HWND owner, const std::wstring& window_title, const std::wstring& instruction,
                     const std::wstring& content, PCWSTR icon,
                     const std::optional<std::pair<std::wstring, std::wstring>>& yes_no,
                     PendingDialog* pending, bool take_focus = true);

}  // namespace zv::shell::detail
