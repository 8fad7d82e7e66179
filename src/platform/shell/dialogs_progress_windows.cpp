// The progress window on Windows: a small Win32 window of our own, owned by
// the main window, with one line of text and a common-controls progress bar.
// These steps run on the main thread's loop; the hand-off from its owner's
// thread is dialogs_progress.cpp.

#include <windows.h>
#include <commctrl.h>

#include <algorithm>

#include "platform/shell/core_windows.hpp"
#include "platform/shell/dialog_steps.hpp"
#include "platform/shell/dialogs.hpp"
#include "platform/wide_text_windows.hpp"

namespace zv::shell {

// Main-thread only, apart from the shared pointer itself.
struct ProgressWindow::State {
  std::shared_ptr<detail::Core> core;
  HWND window = nullptr;  // null before it opens and once it is gone
  HWND label = nullptr;
  HWND bar = nullptr;
  bool marquee = false;
  bool closed = false;
};

namespace {

using State = ProgressWindow::State;

constexpr int width = 440, height = 130, margin = 16;
const wchar_t* const class_name = L"ZentavoProgress";

std::wstring wide(const std::string& text) {
  auto converted = platform::to_wide(text);
  return converted ? *converted : std::wstring();
}

LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      // The work cannot be cancelled half-way: closing the window is refused.
      return 0;
    case WM_DESTROY:
      // Also when the main window, its owner, goes at exit.
      if (auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
        state->window = state->label = state->bar = nullptr;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      }
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

void register_class() {
  static const bool registered = [] {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = class_name;
    return RegisterClassExW(&window_class) != 0;
  }();
  (void)registered;
}

}  // namespace

namespace detail {

std::shared_ptr<State> new_progress_state(std::shared_ptr<Core> core) {
  auto state = std::make_shared<State>();
  state->core = std::move(core);
  return state;
}

void open_progress(const std::shared_ptr<State>& state, const std::string& title) {
  auto& core = *state->core;
  if (state->closed || core.exiting || core.app == nullptr) return;
  register_class();
  HWND owner = nullptr;
  RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (auto* main = core.find_window("main")) {
    owner = main->hwnd();
    GetWindowRect(owner, &area);
  }
  const int x = area.left + std::max(0L, (area.right - area.left - width) / 2);
  const int y = area.top + std::max(0L, (area.bottom - area.top - height) / 2);
  // A caption without a system menu: no close button.
  HWND window = CreateWindowExW(WS_EX_DLGMODALFRAME, class_name, wide(title).c_str(),
                                WS_POPUP | WS_CAPTION, x, y, width, height, owner, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return;
  RECT inner;
  GetClientRect(window, &inner);
  const int inner_width = inner.right - 2 * margin;
  HWND label = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT, margin, margin,
                               inner_width, 36, window, nullptr, GetModuleHandleW(nullptr), nullptr);
  HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, margin, margin + 44,
                             inner_width, 18, window, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (label != nullptr)
    SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
  if (bar != nullptr) SendMessageW(bar, PBM_SETRANGE32, 0, 1000);
  state->window = window;
  state->label = label;
  state->bar = bar;
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state.get()));
  ShowWindow(window, SW_SHOWNORMAL);
}

void show_progress(const std::shared_ptr<State>& state, const std::string& text,
                   std::optional<double> fraction) {
  if (state->window == nullptr) return;
  if (state->label != nullptr) SetWindowTextW(state->label, wide(text).c_str());
  if (state->bar == nullptr) return;
  const bool marquee = !fraction;
  if (marquee != state->marquee) {
    // A bar of unknown length shows activity (the marquee style).
    LONG_PTR style = GetWindowLongPtrW(state->bar, GWL_STYLE);
    style = marquee ? (style | PBS_MARQUEE) : (style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
    SetWindowLongPtrW(state->bar, GWL_STYLE, style);
    SendMessageW(state->bar, PBM_SETMARQUEE, marquee ? TRUE : FALSE, 60);
    state->marquee = marquee;
  }
  if (fraction)
    SendMessageW(state->bar, PBM_SETPOS, static_cast<WPARAM>(std::clamp(*fraction, 0.0, 1.0) * 1000),
                 0);
}

void close_progress(const std::shared_ptr<State>& state) {
  state->closed = true;
  if (HWND window = state->window) DestroyWindow(window);
}

}  // namespace detail

}  // namespace zv::shell
