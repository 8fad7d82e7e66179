#pragma once
// The main window's own keys, the few a person expects of any window that
// shows pages: F5 and Ctrl+R load the page again, Ctrl+plus, Ctrl+minus and
// Ctrl+0 zoom it, Ctrl+Q closes the window as its close button does. Each
// system turns its key events into a KeyPress; what a key does is decided
// here, once.

namespace zv::shell {

struct KeyPress {
  enum class Key { Other, F5, R, Q, Plus, Minus, Zero };
  Key key = Key::Other;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;  // Alt, or the system's other command modifiers
};

enum class WindowKeyAction { None, Reload, ZoomIn, ZoomOut, ZoomReset, Close };

WindowKeyAction window_key_action(const KeyPress& press);

// The zoom levels the keys step through, as browsers do (1 is 100%).
inline constexpr double zoom_levels[] = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                         1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
// The next level in the key's direction from the current zoom (the nearest
// level when the current one is between two), 1 for ZoomReset; the current
// zoom for any other action.
double next_zoom(double current, WindowKeyAction action);
// Whether the value is one of the levels (a stored zoom is checked with it).
bool is_zoom_level(double zoom);

}  // namespace zv::shell
