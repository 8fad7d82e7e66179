// The main window's own keys on WebView2: the controller's
// AcceleratorKeyPressed, which comes before the page sees the key ("If the
// `Handled` property is set to `TRUE` then this prevents the WebView from
// performing the default action for this accelerator key"). What each key
// does is decided in window_keys.cpp, as on Linux.

#include <windows.h>

#include "platform/shell/core_windows.hpp"
#include "platform/shell/window_keys.hpp"

namespace zv::shell::detail {

namespace {

bool held(int key) { return (GetKeyState(key) & 0x8000) != 0; }

// "Verify whether Ctrl or Alt are pressed by running
// `GetKeyState(VK_CONTROL)` or `GetKeyState(VK_MENU)`" (WebView2.idl).
KeyPress key_press_of(UINT virtual_key) {
  KeyPress press{.ctrl = held(VK_CONTROL),
                 .shift = held(VK_SHIFT),
                 .alt = held(VK_MENU) || held(VK_LWIN) || held(VK_RWIN)};
  using Key = KeyPress::Key;
  switch (virtual_key) {
    case VK_F5: press.key = Key::F5; break;
    case 'R': press.key = Key::R; break;
    case 'Q': press.key = Key::Q; break;
    // The "=/+" key, where plus is without Shift on many layouts, as in browsers.
    case VK_OEM_PLUS: case VK_ADD: press.key = Key::Plus; break;
    case VK_OEM_MINUS: case VK_SUBTRACT: press.key = Key::Minus; break;
    case '0': case VK_NUMPAD0: press.key = Key::Zero; break;
    default: break;
  }
  return press;
}

}  // namespace

HRESULT WindowImpl::attach_window_keys() {
  auto keys = handler<ICoreWebView2AcceleratorKeyPressedEventHandler,
                      IID_ICoreWebView2AcceleratorKeyPressedEventHandler>(
      [this](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
        COREWEBVIEW2_KEY_EVENT_KIND kind{};
        UINT virtual_key = 0;
        if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&virtual_key)))
          return S_OK;
        const WindowKeyAction action = window_key_action(key_press_of(virtual_key));
        if (action == WindowKeyAction::None) return S_OK;
        // Pressed and released alike: the page sees neither.
        args->put_Handled(TRUE);
        if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN)
          return S_OK;
        window_key(action, args);
        return S_OK;
      });
  EventRegistrationToken token{};
  return controller_->add_AcceleratorKeyPressed(keys.get(), &token);
}

void WindowImpl::window_key(WindowKeyAction action, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
  if (destroyed_ || !view_ || !controller_) return;
  // A key held down repeats ("Auto-repeated key events caused by holding the
  // key down also triggers this event"): zoom steps on, a reload or close
  // happens once.
  COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
  const bool repeated = SUCCEEDED(args->get_PhysicalKeyStatus(&status)) && status.WasKeyDown;
  switch (action) {
    case WindowKeyAction::None:
      return;
    case WindowKeyAction::Reload:
      if (!repeated) view_->Reload();
      return;
    case WindowKeyAction::Close:
      // As the close button: the window is asked to close, and closing runs
      // what it always runs. Posted: the runtime waits on this handler.
      if (!repeated) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
      return;
    default: {
      double current = options_.zoom;
      (void)controller_->get_ZoomFactor(&current);
      const double zoom = next_zoom(current, action);
      if (FAILED(controller_->put_ZoomFactor(zoom))) return;
      // Kept for a web view made again after its browser process ended.
      options_.zoom = zoom;
      if (options_.on_zoom_changed) options_.on_zoom_changed(zoom);
      return;
    }
  }
}

}  // namespace zv::shell::detail
