#include "main/window_rules.hpp"

#include <gtest/gtest.h>

namespace zv::app {
namespace {

const NavigationScope local{"127.0.0.1", "zentavo", "app.invalid"};
const NavigationScope cloud{"app.zentavo.com", "zentavo", "app.invalid"};

TEST(NavigationRule, OwnSchemesAlwaysProceed) {
  for (const char* address : {"about:blank", "about:srcdoc", "data:text/html,<p>x",
                              "zentavo://app.invalid/x", "zentavo://other/index.html",
                              "ZENTAVO://app.invalid/"}) {
    EXPECT_TRUE(navigation_allowed(cloud, address)) << address;
    EXPECT_TRUE(navigation_allowed(local, address)) << address;
  }
}

TEST(NavigationRule, BlobAddressesCountAsTheOriginThatMadeThem) {
  struct Case {
    const NavigationScope& scope;
    const char* address;
    bool allowed;
  };
  const Case cases[] = {
      {cloud, "blob:https://app.zentavo.com/1234", true},
      {local, "blob:http://127.0.0.1:49152/1234", true},
      {local, "blob:http://127.0.0.1:1/other-port", true},
      {cloud, "blob:https://evil.example/1234", false},
      {local, "blob:http://localhost:49152/1234", false},
      {cloud, "blob:null/1234", false},
      {cloud, "blob:zentavo://app.invalid/1234", false},  // an opaque origin
      {cloud, "blob:", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(navigation_allowed(c.scope, c.address), c.allowed) << c.address;
    EXPECT_EQ(top_level_allowed(c.scope, c.address), c.allowed) << c.address;
  }
}

TEST(TopLevelRule, APageMadeFromNothingNeverReplacesTheWindow) {
  for (const char* address : {"about:blank", "about:srcdoc", "data:text/html,<p>x", "ABOUT:blank"})
    EXPECT_FALSE(top_level_allowed(cloud, address)) << address;
  EXPECT_TRUE(top_level_allowed(cloud, "https://app.zentavo.com/"));
  EXPECT_TRUE(top_level_allowed(local, "zentavo://app.invalid/starting.html"));
  EXPECT_FALSE(top_level_allowed(local, "https://evil.example/"));
}

TEST(NavigationRule, PackedPagesHostProceedsWhateverTheScheme) {
  EXPECT_TRUE(navigation_allowed(cloud, "http://app.invalid/index.html"));
  EXPECT_TRUE(navigation_allowed(cloud, "https://app.invalid:8443/"));
}

TEST(NavigationRule, LocalModeKeepsEveryPortOf127001) {
  EXPECT_TRUE(navigation_allowed(local, "http://127.0.0.1/"));
  EXPECT_TRUE(navigation_allowed(local, "http://127.0.0.1:49152/books"));
  EXPECT_TRUE(navigation_allowed(local, "https://127.0.0.1:1/"));
  EXPECT_TRUE(navigation_allowed(local, "ws://127.0.0.1:8080/"));
  // The host is compared as the parser serialises it.
  EXPECT_TRUE(navigation_allowed(local, "http://2130706433:8080/"));
  EXPECT_TRUE(navigation_allowed(local, "http://0x7f.1/"));
}

TEST(NavigationRule, LocalhostIsAnotherHost) {
  EXPECT_FALSE(navigation_allowed(local, "http://localhost:49152/"));
  EXPECT_TRUE(refused_navigation_opens_in_browser("http://localhost:49152/"));
  EXPECT_FALSE(navigation_allowed(local, "http://[::1]:49152/"));
}

TEST(NavigationRule, CloudModeKeepsTheHostedHostOnly) {
  EXPECT_TRUE(navigation_allowed(cloud, "https://app.zentavo.com/invoices/12"));
  EXPECT_TRUE(navigation_allowed(cloud, "http://APP.zentavo.com:8080/"));
  EXPECT_FALSE(navigation_allowed(cloud, "https://zentavo.com/"));
  EXPECT_FALSE(navigation_allowed(cloud, "https://app.zentavo.com.evil.example/"));
  EXPECT_FALSE(navigation_allowed(cloud, "https://evil.example/?app.zentavo.com"));
  EXPECT_FALSE(navigation_allowed(cloud, "https://user:app.zentavo.com@evil.example/"));
}

TEST(NavigationRule, OnlyWebAddressesOpenInTheBrowser) {
  EXPECT_TRUE(refused_navigation_opens_in_browser("https://example.com/"));
  EXPECT_TRUE(refused_navigation_opens_in_browser("HTTP://example.com/"));
  EXPECT_FALSE(refused_navigation_opens_in_browser("mailto:shop@example.com"));
  EXPECT_FALSE(refused_navigation_opens_in_browser("file:///etc/passwd"));
  EXPECT_FALSE(refused_navigation_opens_in_browser("ftp://example.com/"));
  EXPECT_FALSE(refused_navigation_opens_in_browser("not an address"));
  EXPECT_FALSE(navigation_allowed(cloud, "not an address"));
  EXPECT_FALSE(navigation_allowed(cloud, "mailto:shop@example.com"));
  EXPECT_FALSE(navigation_allowed(cloud, "file:///etc/passwd"));
}

TEST(NavigationRule, EmptyAllowedHostMatchesOnlyAnEmptyHost) {
  NavigationScope hostless{"", "zentavo", "app.invalid"};
  EXPECT_TRUE(navigation_allowed(hostless, "file:///home/shop/app.html"));
  EXPECT_FALSE(navigation_allowed(hostless, "mailto:shop@example.com"));
  EXPECT_FALSE(navigation_allowed(hostless, "https://example.com/"));
}

TEST(NewWindowRule, WebAddressesGoToTheBrowserOthersAreDropped) {
  EXPECT_TRUE(new_window_opens_in_browser("https://example.com/"));
  EXPECT_TRUE(new_window_opens_in_browser("http://127.0.0.1:8080/"));
  EXPECT_FALSE(new_window_opens_in_browser("mailto:shop@example.com"));
  EXPECT_FALSE(new_window_opens_in_browser("tel:+911234567890"));
  EXPECT_FALSE(new_window_opens_in_browser("about:blank"));
  EXPECT_FALSE(new_window_opens_in_browser("javascript:alert(1)"));
  EXPECT_FALSE(new_window_opens_in_browser(""));
}

TEST(ReconnectRule, OnlyAWebPageTheWindowMayShowGetsTheReconnectingScreen) {
  const std::string screen = "zentavo://app.invalid/reconnecting.html";
  struct Case {
    const NavigationScope& scope;
    const char* failed;
    const char* expected;  // nullptr: no reconnecting screen
  };
  const Case cases[] = {
      {cloud, "https://app.zentavo.com/", "?to=https%3A%2F%2Fapp.zentavo.com%2F"},
      // The whole address comes back, query and fragment included, encoded
      // so that it stays one field.
      {cloud, "https://app.zentavo.com/bills?a=1&to=x#top",
       "?to=https%3A%2F%2Fapp.zentavo.com%2Fbills%3Fa%3D1%26to%3Dx%23top"},
      {local, "http://127.0.0.1:49152/desk", "?to=http%3A%2F%2F127.0.0.1%3A49152%2Fdesk"},
      {cloud, "https://evil.example/", nullptr},
      {local, "http://localhost:49152/", nullptr},
      {cloud, "zentavo://app.invalid/starting.html", nullptr},
      {cloud, "zentavo://app.invalid/reconnecting.html?to=https%3A%2F%2Fapp.zentavo.com%2F", nullptr},
      {cloud, "about:blank", nullptr},
      {cloud, "data:text/html,x", nullptr},
      {cloud, "blob:https://app.zentavo.com/1234", nullptr},
      {cloud, "not an address", nullptr},
  };
  for (const auto& c : cases) {
    auto page = reconnect_address(c.scope, screen, c.failed);
    if (c.expected == nullptr) {
      EXPECT_FALSE(page) << c.failed;
    } else {
      ASSERT_TRUE(page) << c.failed;
      EXPECT_EQ(*page, screen + c.expected) << c.failed;
    }
  }
}

TEST(TopNavigationStart, AnotherOriginsDocumentMovesTheWindowOnlyWithAGesture) {
  const char* shop = "http://127.0.0.1:49152/desk";
  struct Case {
    TopNavigationStart start;
    bool allowed;
    const char* why;
  };
  const Case cases[] = {
      // A frame of another port sets top.location: refused; with a click, allowed.
      {{"http://127.0.0.1:50000/fake", shop, "http://127.0.0.1:50000/", "same-site", false}, false,
       "frame of another port"},
      {{"http://127.0.0.1:49152/other", shop, "http://127.0.0.1:50000/", "same-site", false}, false,
       "frame of another port, back to the shop's own port"},
      {{"http://127.0.0.1:50000/fake", shop, "http://127.0.0.1:50000/", "same-site", true}, true,
       "the same with a click"},
      // The window's own page, to itself or another port of the host.
      {{"http://127.0.0.1:49152/next", shop, shop, "same-origin", false}, true, "own page"},
      {{"http://127.0.0.1:50000/", shop, "http://127.0.0.1:49152/", "same-site", false}, true,
       "own page to another port"},
      // Redirected back through another site, first started by the window's page.
      {{"http://127.0.0.1:49152/back", shop, shop, "cross-site", false}, true, "own redirect"},
      // Typed, or loaded by the program: no document started it.
      {{"http://127.0.0.1:50000/", shop, "", "none", false}, true, "the program"},
      {{"http://127.0.0.1:49152/", "", "http://evil.example/", "cross-site", false}, true,
       "first page"},
      // No referrer: only the target's own origin, the window's, can be the page.
      {{"http://127.0.0.1:49152/next", shop, "", "same-origin", false}, true, "no referrer, own"},
      {{"http://127.0.0.1:50000/fake", shop, "", "same-origin", false}, false,
       "no referrer, the frame's own origin"},
      {{"http://127.0.0.1:50000/fake", shop, "", "same-site", false}, false, "no referrer"},
      {{"http://127.0.0.1:50000/fake", shop, "", "", false}, false, "no metadata at all"},
      {{"http://127.0.0.1:50000/fake", shop, "null", "cross-site", false}, false, "opaque referrer"},
      // The program's own pages send no referrer for the navigations they start.
      {{"https://app.zentavo.com/", "zentavo://app.invalid/reconnecting.html?to=x", "", "cross-site",
        false},
       true, "the reconnecting screen"},
  };
  for (const auto& c : cases) EXPECT_EQ(top_navigation_start_allowed(local, c.start), c.allowed) << c.why;
}

}  // namespace
}  // namespace zv::app
