/*
 * Checks how the start plan is derived from the installation, two environment values and the
 * built-in address. The plan says whether the program runs locally, which page opens first, which
 * host is allowed and which cloud address the engine gets. An installation leads to the start page
 * and the loopback host unless the switch is exactly "0"; otherwise the cloud address decides. All
 * inputs are passed in as values, so no test depends on the real environment.
 */
#include "main/start_address.hpp"

#include <gtest/gtest.h>

#include "common/build_settings.hpp"
#include "common/url/url.hpp"

namespace zv::app {
namespace {

constexpr const char* builtin = "https://app.zentavo.com/";
constexpr const char* start_page = "zentavo://app.invalid/starting.html";

// Null for either text means that the variable is not set.
StartInputs inputs(bool installation, const char* zentavo_local, const char* zentavo_url) {
  return {installation, zentavo_local, zentavo_url, builtin, start_page};
}

// The other tests use a fixed address, so this is the one that checks the address compiled into
// the build.
TEST(StartAddress, BuiltInAddressOfThisBuildIsAUrlWithAHost) {
  auto parsed = url::parse(build::hosted_url);
  ASSERT_TRUE(parsed) << build::hosted_url;
  EXPECT_TRUE(parsed->has_host());
  EXPECT_FALSE(parsed->hostname().empty());
}

TEST(StartAddress, CloudAddressFirstPageAndAllowedHost) {
  struct Case {
    const char* zentavo_url;
    std::string cloud_address, first_page, allowed_host;
  };
  const Case cases[] = {
      // Without ZENTAVO_URL, the built-in address.
      {nullptr, builtin, builtin, "app.zentavo.com"},
      // ZENTAVO_URL is the cloud address and its host is allowed.
      {"http://127.0.0.1:8080/shop?x=1", "http://127.0.0.1:8080/shop?x=1",
       "http://127.0.0.1:8080/shop?x=1", "127.0.0.1"},
      // The first page is the parsed address.
      {"HTTPS://Books.Example.COM", "HTTPS://Books.Example.COM", "https://books.example.com/",
       "books.example.com"},
      // Not a URL: the page falls back to the built-in address; the engine
      // still gets the text.
      {"not a url", "not a url", builtin, "app.zentavo.com"},
      // Not text: counts as unset.
      {"http://\xff\xfe/", builtin, builtin, "app.zentavo.com"},
      // No host: the allowed host is empty.
      {"mailto:shop@example.com", "mailto:shop@example.com", "mailto:shop@example.com", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zentavo_url ? c.zentavo_url : "(unset)");
    auto plan = plan_start(inputs(false, nullptr, c.zentavo_url));
    ASSERT_TRUE(plan);
    EXPECT_FALSE(plan->local);
    EXPECT_EQ(plan->cloud_address, c.cloud_address);
    EXPECT_EQ(plan->first_page, c.first_page);
    EXPECT_EQ(plan->allowed_host, c.allowed_host);
  }
}

TEST(StartAddress, LocalInstallationStartsOnTheStartPage) {
  // Only exactly "0" turns the installation off, so "00", " 0" and "0 " leave it on. The cast
  // gives the list a single element type, which a bare nullptr beside strings would prevent.
  for (const char* value : {static_cast<const char*>(nullptr), "", "00", "1", "2", " 0", "0 "}) {
    auto plan = plan_start(inputs(true, value, "https://books.example.com/"));
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->local) << (value ? value : "(unset)");
    EXPECT_EQ(plan->start_address, "http://127.0.0.1/");
    EXPECT_EQ(plan->allowed_host, "127.0.0.1");
    EXPECT_EQ(plan->first_page, start_page);
    // The cloud address still follows the variable, although the first page does not.
    EXPECT_EQ(plan->cloud_address, "https://books.example.com/");
  }
}

TEST(StartAddress, ZentavoLocalZeroDropsTheInstallation) {
  EXPECT_TRUE(local_switched_off("0"));
  EXPECT_FALSE(local_switched_off(nullptr));
  EXPECT_FALSE(local_switched_off("00"));
  EXPECT_FALSE(local_switched_off("1"));
  EXPECT_FALSE(local_switched_off(""));
  // With the installation switched off the plan is the same as for a computer without one.
  auto plan = plan_start(inputs(true, "0", "https://books.example.com/"));
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->local);
  EXPECT_EQ(plan->first_page, "https://books.example.com/");
  EXPECT_EQ(plan->allowed_host, "books.example.com");
}

TEST(StartAddress, BrokenBuiltInAddressIsAnError) {
  // Neither the variable nor the built-in address parses, so no fallback is left. Built by hand
  // because inputs() always passes a good built-in address.
  StartInputs broken{false, nullptr, "nope", "also not a url", start_page};
  EXPECT_FALSE(plan_start(broken));
}

// All slashes at the end go, not just one, while those inside the path stay. Text made only of
// slashes becomes empty.
TEST(StartAddress, EngineCloudUrlHasNoTrailingSlashes) {
  EXPECT_EQ(engine_cloud_url("https://books.example.com//"), "https://books.example.com");
  EXPECT_EQ(engine_cloud_url("https://books.example.com/app/"), "https://books.example.com/app");
  EXPECT_EQ(engine_cloud_url("https://books.example.com"), "https://books.example.com");
  EXPECT_EQ(engine_cloud_url("///"), "");
}

}  // namespace
}  // namespace zv::app
