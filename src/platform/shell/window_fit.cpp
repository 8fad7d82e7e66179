#include "platform/shell/window_fit.hpp"

#include <algorithm>

namespace zv::shell {

namespace {
int fit(int wanted, int room, int frame) {
  if (wanted <= 0 || room <= 0) return wanted;
  // Never below one pixel, however odd the reported room.
  return std::max(1, std::min(wanted, room - std::max(0, frame)));
}
}  // namespace

Size fit_to_work_area(Size wanted, Size work_area, Size frame) {
  return {fit(wanted.width, work_area.width, frame.width),
          fit(wanted.height, work_area.height, frame.height)};
}

bool reachable(const Rect& window, std::span<const Rect> work_areas) {
  constexpr int grip = 48;  // of the top edge, across and down, to take hold of
  if (window.width <= 0 || window.height <= 0) return false;
  for (const Rect& area : work_areas) {
    const int left = std::max(window.x, area.x);
    const int right = std::min(window.x + window.width, area.x + area.width);
    const bool top_inside = window.y >= area.y && window.y + std::min(grip, window.height) <=
                                                      area.y + area.height;
    if (top_inside && right - left >= std::min(grip * 2, window.width)) return true;
  }
  return false;
}

}  // namespace zv::shell
