// The shell's message dialog on Windows, against the real TaskDialog: one
// the owner asked for takes the keyboard as any dialog; one that appears by
// itself (an update offered while the shop owner types or scans) leaves the
// keyboard and the window under it as they were, answers no key, and is
// answered by a click. The answers come through the dialog's own message
// loop, as the keys and clicks of a person would.

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>

#include "platform/shell/task_dialog_windows.hpp"

namespace zv::shell::detail {
namespace {

HWND make_owner() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"ZentavoDialogOwner";
  RegisterClassExW(&window_class);
  HWND owner = CreateWindowExW(0, window_class.lpszClassName, L"Till", WS_OVERLAPPEDWINDOW, 100, 100, 500, 400,
                               nullptr, nullptr, window_class.hInstance, nullptr);
  ShowWindow(owner, SW_SHOW);
  SetForegroundWindow(owner);
  SetActiveWindow(owner);
  return owner;
}

// This process's dialog once it is on screen (at most 30 s, looking every
// 50 ms: another thread's window sends this one no event).
HWND wait_for_dialog() {
  for (int i = 0; i < 600; ++i) {
    struct Search {
      DWORD pid = GetCurrentProcessId();
      HWND found = nullptr;
    } search;
    EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          DWORD pid = 0;
          GetWindowThreadProcessId(hwnd, &pid);
          wchar_t name[16] = {};
          GetClassNameW(hwnd, name, 16);
          if (pid == s->pid && IsWindowVisible(hwnd) && std::wstring(name) == L"#32770") s->found = hwnd;
          return s->found == nullptr;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    Sleep(50);
  }
  return nullptr;
}

HWND child_with_text(HWND parent, const std::wstring& text) {
  std::pair<std::wstring, HWND> search{text, nullptr};
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<std::pair<std::wstring, HWND>*>(data);
        wchar_t buffer[64] = {};
        GetWindowTextW(child, buffer, 64);
        if (s->first == buffer) s->second = child;
        return s->second == nullptr;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.second;
}

TEST(TaskDialog, OneThatAppearsByItselfLeavesTheKeyboardWhereItWasUntilClickedInto) {
  struct Case {
    bool take_focus;
    bool owner_usable;    // enabled and still the active window while the dialog is up
    bool enter_answers;   // Enter reaching the default button ("Install") answers yes
  };
  for (const Case& c : {Case{true, false, true}, Case{false, true, false}}) {
    SCOPED_TRACE(c.take_focus ? "asked for" : "appeared by itself");
    HWND owner = make_owner();
    const DWORD this_thread = GetCurrentThreadId();
    bool owner_enabled = false;
    HWND active = nullptr;
    bool found = false, buttons = false;
    std::thread person([&] {
      HWND dialog = wait_for_dialog();
      if (dialog == nullptr) return;
      found = true;
      HWND install = child_with_text(dialog, L"Install");
      HWND later = child_with_text(dialog, L"Later");
      buttons = install != nullptr && later != nullptr;
      if (!buttons) {
        PostMessageW(dialog, WM_CLOSE, 0, 0);
        return;
      }
      // The keyboard goes back from the dialog's loop once it is on screen:
      // for the one that appeared by itself, look again for a while.
      for (int i = 0; i < 100; ++i) {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        GetGUIThreadInfo(this_thread, &info);
        active = info.hwndActive;
        if (c.take_focus || active == owner) break;
        Sleep(50);
      }
      owner_enabled = IsWindowEnabled(owner) != FALSE;
      // The Enter that ends a scanned barcode reaches the dialog's default
      // button; then a click on "Later". The dialog's loop takes them in
      // this order: where Enter answers, the click finds no dialog.
      PostMessageW(install, WM_KEYDOWN, VK_RETURN, 1);
      PostMessageW(install, WM_KEYUP, VK_RETURN, static_cast<LPARAM>(0xC0000001));
      PostMessageW(later, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
      PostMessageW(later, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
    });
    const bool yes = run_task_dialog(owner, L"Zentavo", L"Zentavo 0.5.78 is ready", L"Install it now?",
                                     TD_INFORMATION_ICON, std::pair{std::wstring(L"Install"), std::wstring(L"Later")},
                                     nullptr, c.take_focus);
    person.join();
    const bool owner_enabled_after = IsWindowEnabled(owner) != FALSE;
    ASSERT_TRUE(found) << "the dialog never appeared";
    DestroyWindow(owner);
    // Windows' own TaskDialog draws its buttons itself (no child windows to
    // press); there this needs clicks by position.
    if (!buttons) GTEST_SKIP() << "this TaskDialog's buttons are not windows of their own";
    EXPECT_EQ(owner_enabled, c.owner_usable);
    EXPECT_EQ(active == owner, c.owner_usable);
    EXPECT_EQ(yes, c.enter_answers);
    // Whatever happened, the owner is usable again once the dialog is gone.
    EXPECT_TRUE(owner_enabled_after);
  }
}

}  // namespace
}  // namespace zv::shell::detail
