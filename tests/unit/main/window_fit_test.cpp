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

TEST(WindowFit, APlacementIsKeptOnlyWhereItCanBeTakenHoldOf) {
  const Rect wide[] = {{0, 0, 1920, 1040}};
  const Rect two[] = {{0, 0, 1366, 740}, {1366, 0, 1920, 1040}};
  struct Case {
    Rect window;
    std::span<const Rect> areas;
    bool reachable;
  };
  const Case cases[] = {
      {{100, 80, 1440, 900}, wide, true},
      {{1500, 80, 1440, 900}, wide, true},    // mostly off to the right, its top-left on screen
      {{2000, 80, 1440, 900}, wide, false},   // the second monitor is gone
      {{2000, 80, 1440, 900}, two, true},
      {{100, -30, 1440, 900}, wide, false},   // its title bar above the screen
      {{100, 1020, 1440, 900}, wide, false},  // only its top 20 pixels show
      {{-1400, 80, 1440, 900}, wide, false},  // 40 pixels of it left on screen
      {{100, 80, 0, 900}, wide, false},
      {{100, 80, 1440, 900}, {}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reachable(c.window, c.areas), c.reachable) << c.window.x << "," << c.window.y;
}

}  // namespace
}  // namespace zv::shell
