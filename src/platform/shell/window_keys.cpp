/*
 * Turns a key press into a window action, and a zoom action into the next level of the ascending
 * zoom_levels table; it keeps no state.
 */
#include "platform/shell/window_keys.hpp"

#include <cmath>
#include <iterator>

namespace zv::shell {

namespace {
// Without it, a zoom read back as 1.0999999 would step in to 1.1 and seem stuck.
constexpr double same = 0.001;  // levels are compared with this slack
}

WindowKeyAction window_key_action(const KeyPress& press) {
  using Key = KeyPress::Key;
  // Tested first, so AltGr, which Windows reports as Ctrl+Alt, stays with the page.
  if (press.alt) return WindowKeyAction::None;
  if (press.key == Key::F5 && !press.ctrl) return WindowKeyAction::Reload;
  if (!press.ctrl) return WindowKeyAction::None;
  switch (press.key) {
    case Key::R: return WindowKeyAction::Reload;
    case Key::Plus: return WindowKeyAction::ZoomIn;  // with Shift on most layouts
    case Key::Minus: return press.shift ? WindowKeyAction::None : WindowKeyAction::ZoomOut;
    case Key::Zero: return press.shift ? WindowKeyAction::None : WindowKeyAction::ZoomReset;
    case Key::Q: return press.shift ? WindowKeyAction::None : WindowKeyAction::Close;
    default: return WindowKeyAction::None;
  }
}

double next_zoom(double current, WindowKeyAction action) {
  switch (action) {
    case WindowKeyAction::ZoomReset: return 1.0;
    case WindowKeyAction::ZoomIn:
      // Ascending, so the first level above is the nearest: 1.0 gives 1.1, and 3.0 stays.
      for (double level : zoom_levels)
        if (level > current + same) return level;
      return zoom_levels[std::size(zoom_levels) - 1];
    case WindowKeyAction::ZoomOut:
      // Walked from the top down: 0.7 gives 0.67, and 0.5 stays.
      for (auto it = std::rbegin(zoom_levels); it != std::rend(zoom_levels); ++it)
        if (*it < current - same) return *it;
      return zoom_levels[0];
    default: return current;
  }
}

// NaN fails each comparison and gives false.
bool is_zoom_level(double zoom) {
  for (double level : zoom_levels)
    if (std::fabs(level - zoom) < same) return true;
  return false;
}

}  // namespace zv::shell
