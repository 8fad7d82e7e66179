#include <gtest/gtest.h>

#include "platform/shell/window_fit.hpp"

namespace zv::shell {
namespace {

TEST(WindowFit, TheWishGivesWayOnlyToASmallerWorkArea) {
  struct Case {
    Size wanted, work_area, frame, expected;
  };
  const Case cases[] = {
      // A large screen: the wish stays.
      {{1024, 640}, {1920, 1040}, {0, 37}, {1024, 640}},
      // 1366 x 768 less a panel: the minimum fits, the 1440 x 900 wish does not.
      {{1024, 640}, {1366, 740}, {0, 37}, {1024, 640}},
      {{1440, 900}, {1366, 740}, {0, 37}, {1366, 703}},
      // 1024 x 600: the minimum gives way, frame included.
      {{1024, 640}, {1024, 600}, {0, 0}, {1024, 600}},
      {{1024, 640}, {1024, 572}, {2, 30}, {1022, 542}},
      // Nothing known of the work area, or no wish: unchanged.
      {{1024, 640}, {0, 0}, {0, 37}, {1024, 640}},
      {{0, 0}, {800, 480}, {0, 0}, {0, 0}},
      // A nonsense report never gives a size below one pixel.
      {{1024, 640}, {10, 10}, {40, 40}, {1, 1}},
  };
  for (const auto& c : cases) {
    Size got = fit_to_work_area(c.wanted, c.work_area, c.frame);
    EXPECT_EQ(got, c.expected) << c.wanted.width << "x" << c.wanted.height << " in "
                               << c.work_area.width << "x" << c.work_area.height;
  }
}

}  // namespace
}  // namespace zv::shell
