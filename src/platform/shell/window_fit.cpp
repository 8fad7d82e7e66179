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

}  // namespace zv::shell
