#include "main/start_address.hpp"

#include <gtest/gtest.h>

#include "common/build_settings.hpp"
#include "common/url/url.hpp"

namespace zv::app {
namespace {

constexpr const char* builtin = "https://app.zentavo.com/";
constexpr const char* start_page = "zentavo://app.invalid/starting.html";

StartInputs inputs(bool installation, const char* zentavo_local, const char* zentavo_url) {
  return {installation, zentavo_local, zentavo_url, builtin, start_page};
}

TEST(StartAddress, BuiltInAddressOfThisBuildIsAUrlWithAHost) {
  auto parsed = url::parse(build::hosted_url);
  ASSERT_TRUE(parsed) << build::hosted_url;
  EXPECT_TRUE(parsed->has_host());
  EXPECT_FALSE(parsed->hostname().empty());
}

TEST(StartAddress, CloudWithoutInstallationUsesTheBuiltInAddress) {
  auto plan = plan_start(inputs(false, nullptr, nullptr));
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->local);
  EXPECT_EQ(plan->cloud_address, builtin);
  EXPECT_EQ(plan->start_address, builtin);
  EXPECT_EQ(plan->first_page, builtin);
  EXPECT_EQ(plan->allowed_host, "app.zentavo.com");
}

TEST(StartAddress, ZentavoUrlIsTheCloudAddressAndItsHostIsAllowed) {
  auto plan = plan_start(inputs(false, nullptr, "http://127.0.0.1:8080/shop?x=1"));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->cloud_address, "http://127.0.0.1:8080/shop?x=1");
  EXPECT_EQ(plan->first_page, "http://127.0.0.1:8080/shop?x=1");
  EXPECT_EQ(plan->allowed_host, "127.0.0.1");
}

TEST(StartAddress, FirstPageIsTheParsedAddress) {
  auto plan = plan_start(inputs(false, nullptr, "HTTPS://Books.Example.COM"));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->cloud_address, "HTTPS://Books.Example.COM");
  EXPECT_EQ(plan->first_page, "https://books.example.com/");
  EXPECT_EQ(plan->allowed_host, "books.example.com");
}

TEST(StartAddress, ZentavoUrlThatIsNotAUrlFallsBackToTheBuiltInAddress) {
  auto plan = plan_start(inputs(false, nullptr, "not a url"));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->cloud_address, "not a url");  // still what the engine would get
  EXPECT_EQ(plan->first_page, builtin);
  EXPECT_EQ(plan->allowed_host, "app.zentavo.com");
}

TEST(StartAddress, ZentavoUrlThatIsNotTextCountsAsUnset) {
  auto plan = plan_start(inputs(false, nullptr, "http://\xff\xfe/"));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->cloud_address, builtin);
  EXPECT_EQ(plan->first_page, builtin);
}

TEST(StartAddress, AddressWithoutHostLeavesTheAllowedHostEmpty) {
  auto plan = plan_start(inputs(false, nullptr, "mailto:shop@example.com"));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->first_page, "mailto:shop@example.com");
  EXPECT_EQ(plan->allowed_host, "");
}

TEST(StartAddress, LocalInstallationStartsOnTheStartPage) {
  for (const char* value : {static_cast<const char*>(nullptr), "", "00", "1", "2", " 0", "0 "}) {
    auto plan = plan_start(inputs(true, value, "https://books.example.com/"));
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->local) << (value ? value : "(unset)");
    EXPECT_EQ(plan->start_address, "http://127.0.0.1/");
    EXPECT_EQ(plan->allowed_host, "127.0.0.1");
    EXPECT_EQ(plan->first_page, start_page);
    EXPECT_EQ(plan->cloud_address, "https://books.example.com/");
  }
}

TEST(StartAddress, ZentavoLocalZeroDropsTheInstallation) {
  EXPECT_TRUE(local_switched_off("0"));
  EXPECT_FALSE(local_switched_off(nullptr));
  EXPECT_FALSE(local_switched_off("00"));
  EXPECT_FALSE(local_switched_off("1"));
  EXPECT_FALSE(local_switched_off(""));
  auto plan = plan_start(inputs(true, "0", "https://books.example.com/"));
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->local);
  EXPECT_EQ(plan->first_page, "https://books.example.com/");
  EXPECT_EQ(plan->allowed_host, "books.example.com");
}

TEST(StartAddress, BrokenBuiltInAddressIsAnError) {
  StartInputs broken{false, nullptr, "nope", "also not a url", start_page};
  EXPECT_FALSE(plan_start(broken));
}

TEST(StartAddress, EngineCloudUrlHasNoTrailingSlashes) {
  EXPECT_EQ(engine_cloud_url("https://books.example.com//"), "https://books.example.com");
  EXPECT_EQ(engine_cloud_url("https://books.example.com/app/"), "https://books.example.com/app");
  EXPECT_EQ(engine_cloud_url("https://books.example.com"), "https://books.example.com");
  EXPECT_EQ(engine_cloud_url("///"), "");
}

}  // namespace
}  // namespace zv::app
