/*
 * Checks that trim strips whitespace at both ends and keeps inner spaces.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(Text, Trim) {
  EXPECT_EQ(trim("  local\r\n"), "local");
  EXPECT_EQ(trim("\t\v\f"), "");
  EXPECT_EQ(trim("a b"), "a b");
}

}  // namespace
}  // namespace zv
