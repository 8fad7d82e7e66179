#include <gtest/gtest.h>

#include "platform/shell/crash_reloads.hpp"

namespace zv::shell {
namespace {

using namespace std::chrono_literals;

TEST(CrashReloads, ThreeReloadsAMinuteThenTheWindowStaysAsItIs) {
  CrashReloads reloads;
  const auto t0 = CrashReloads::Clock::time_point{} + 1000s;
  // A page that crashes its process again and again: three reloads, then none.
  EXPECT_TRUE(reloads.allow(t0));
  EXPECT_TRUE(reloads.allow(t0 + 1s));
  EXPECT_TRUE(reloads.allow(t0 + 2s));
  EXPECT_FALSE(reloads.allow(t0 + 3s));
  EXPECT_FALSE(reloads.allow(t0 + 59s));
  // A minute after the first, one place is free again; refusals count nothing.
  EXPECT_TRUE(reloads.allow(t0 + 60s));
  EXPECT_FALSE(reloads.allow(t0 + 60s));
  // After a quiet minute a crash reloads at once, three times again.
  const auto later = t0 + 200s;
  EXPECT_TRUE(reloads.allow(later));
  EXPECT_TRUE(reloads.allow(later + 1s));
  EXPECT_TRUE(reloads.allow(later + 2s));
  EXPECT_FALSE(reloads.allow(later + 3s));
}

}  // namespace
}  // namespace zv::shell
