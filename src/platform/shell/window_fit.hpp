#pragma once
// A window's size against the screen it opens on: the program's wished-for
// size and minimum give way to a smaller work area (the screen less its
// panels), so that the whole page, its bottom included, can be seen on a
// small screen. Sizes are logical pixels.

#include <span>

namespace zv::shell {

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// The inner size at most the work area less the window's frame (its title
// bar and borders, zero where not known yet); a wish of 0 stays 0 (none).
// A work area that is not known (zero) changes nothing.
Size fit_to_work_area(Size wanted, Size work_area, Size frame);

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Whether a window put back where it was last would be in reach: its top
// edge, a title bar's worth of it, lies within one of the work areas, so
// that it can be seen and moved. A window that would fall off every monitor
// (one unplugged since) is placed afresh instead.
bool reachable(const Rect& window, std::span<const Rect> work_areas);

}  // namespace zv::shell
