/*
 * Checks how ConnectorLocator chooses the program that reads Tally: the engine with a leading
 * argument when its file is in the install folder, else the stand-alone connector, else an error.
 * A test lays out a temporary install folder, gives the locator a CountingCheck as its engine
 * check, then calls locate. The count read back afterwards shows whether the check ran and whether
 * its outcome was reused by later lookups on the same locator.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "support/temp_dir.hpp"
#include "tally/connector_locator.hpp"

namespace zv::tally {
namespace {

// The counter is shared because the function handed to the locator holds its own copies: the test
// still reads the count through calls. The failure text is copied when function() is called, so it
// must be set before that.
struct CountingCheck {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::string failure;  // the check's message; empty when it passes
  ConnectorLocator::EngineCheck function() const {
    return [calls = calls, failure = failure](const std::filesystem::path&) -> Status {
      ++*calls;
      if (!failure.empty()) return fail(failure);
      return {};
    };
  }
};

TEST(LocateConnector, PrefersTheEngineWithItsLeadingArgument) {
  test::TempDir install;
  const auto engine = install.write("local-runtime/engine/zentavo-engine", "engine");
  install.write("connector/Zentavo-Tally-Connector", "connector");
  CountingCheck check;
  ConnectorLocator locator(check.function());
  for (int i = 0; i < 3; ++i) {
    auto found = locator.locate(install.path());
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->program, engine);
    EXPECT_EQ(found->leading_arguments, std::vector<std::string>{"--tally-connector"});
  }
  EXPECT_EQ(*check.calls, 1);  // checked once, the outcome reused
}

TEST(LocateConnector, AFailedEngineCheckIsEveryLookupsAnswer) {
  test::TempDir install;
  install.write("local-runtime/engine/zentavo-engine", "damaged");
  // The stand-alone connector is there too, yet the lookup fails: a damaged engine is reported,
  // not passed over.
  install.write("connector/Zentavo-Tally-Connector", "connector");
  CountingCheck check;
  check.failure = "This copy of Zentavo is damaged. Please install it again.";
  ConnectorLocator locator(check.function());
  for (int i = 0; i < 3; ++i) {
    auto found = locator.locate(install.path());
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "This copy of Zentavo is damaged. Please install it again.");
  }
  EXPECT_EQ(*check.calls, 1);
}

TEST(LocateConnector, TheStandAloneConnectorWithoutAnEngine) {
  test::TempDir install;
  const auto connector = install.write("connector/Zentavo-Tally-Connector", "connector");
  CountingCheck check;
  check.failure = "never asked";
  ConnectorLocator locator(check.function());
  auto found = locator.locate(install.path());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->program, connector);
  EXPECT_TRUE(found->leading_arguments.empty());
  EXPECT_EQ(*check.calls, 0);  // the stand-alone connector is not checked
}

TEST(LocateConnector, NeitherProgram) {
  test::TempDir install;
  CountingCheck check;
  ConnectorLocator locator(check.function());
  auto found = locator.locate(install.path());
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "This copy of Zentavo cannot read Tally by itself.");
  // Having no install folder at all gives a different error from a folder that holds neither
  // program.
  auto no_folder = locator.locate(std::nullopt);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "Zentavo could not find the folder it is installed in.");
}

}  // namespace
}  // namespace zv::tally
