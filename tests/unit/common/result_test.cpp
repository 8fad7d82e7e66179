// An Error is the message text, usable wherever a string was, with the
// system's code carried beside it through every hand that passes it on.

#include "common/result.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>

namespace zv {
namespace {

Status failing_with_code() { return fail_os(28, "No space left on device"); }

Result<int> passing_on() {
  auto status = failing_with_code();
  if (!status) return fail(status.error());
  return 1;
}

std::string takes_string(const std::string& text) { return text; }
std::string_view takes_view(std::string_view text) { return text; }

// Code written when the error side was a plain string keeps working.
std::unexpected<std::string> spelled_out() { return fail("no printer"); }
std::expected<int, std::string> plain_expected() { return fail("no printer"); }

TEST(Error, IsUsedLikeItsText) {
  const Result<int> failed = fail("no printer");
  const Error& error = failed.error();
  EXPECT_EQ(error, "no printer");
  EXPECT_EQ("no printer", error);
  EXPECT_EQ("the job failed: " + error, "the job failed: no printer");
  EXPECT_EQ(error + ".", "no printer.");
  EXPECT_EQ(takes_string(error), "no printer");
  EXPECT_EQ(takes_view(error), "no printer");
  std::ostringstream out;
  out << error;
  EXPECT_EQ(out.str(), "no printer");
  EXPECT_EQ(error.code(), 0);
  EXPECT_EQ(spelled_out().error(), "no printer");
  EXPECT_EQ(plain_expected().error(), "no printer");
  const Result<int> from_spelled_out = spelled_out();
  EXPECT_EQ(from_spelled_out.error(), "no printer");
}

TEST(Error, KeepsTheSystemCodeWhenPassedOn) {
  const auto passed = passing_on();
  ASSERT_FALSE(passed);
  EXPECT_EQ(passed.error().code(), 28);
  EXPECT_EQ(passed.error(), "No space left on device");

  const Error told = passed.error().prefixed("settings.json: ");
  EXPECT_EQ(told, "settings.json: No space left on device");
  EXPECT_EQ(told.code(), 28);

  // A new sentence built from the text is a new failure of its own.
  const Status retold = fail("could not save: " + passed.error());
  EXPECT_EQ(retold.error().code(), 0);
}

}  // namespace
}  // namespace zv
