// The program's own logic that needs no display: the start page's failure
// call and where the web view keeps its data.

#include <gtest/gtest.h>

#include "main/config.hpp"
#include "main/local_handover.hpp"

namespace zv::app {
namespace {

TEST(StartFailureScript, PassesTheMessageAsOneStringLiteral) {
  struct Case {
    std::string message;
    std::string script;
  };
  const Case cases[] = {
      {"The engine did not start.", R"(window.zvFailed && window.zvFailed("The engine did not start."))"},
      // Quotes, angle brackets and line breaks cannot leave the literal.
      {"a \"quote\" </script>\nnext", R"(window.zvFailed && window.zvFailed("a \"quote\" </script>\nnext"))"},
      {"Zentavo — “books”", "window.zvFailed && window.zvFailed(\"Zentavo — “books”\")"},
      // Text that is not UTF-8 is repaired, never refused.
      {std::string("bad \xff byte"), "window.zvFailed && window.zvFailed(\"bad \xEF\xBF\xBD byte\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(start_failure_script(c.message), c.script) << c.message;
}

TEST(WebViewFolders, DataMovesWithTheApplicationDataFolder) {
  const std::filesystem::path app_data = "/home/shop/.local/share/com.velmorant.zentavo";
  const std::filesystem::path cache = "/home/shop/.cache";
  struct Case {
    std::filesystem::path app_data;
    bool moved;
    std::optional<std::filesystem::path> cache;
    WebViewFolders expected;
  };
  const Case cases[] = {
      {app_data, false, cache,
       {app_data / "webview", cache / "com.velmorant.zentavo" / "webview"}},
      {"/srv/books", true, cache, {"/srv/books/webview", "/srv/books/webview-cache"}},
      {app_data, false, std::nullopt, {app_data / "webview", app_data / "webview-cache"}},
  };
  for (const auto& c : cases) {
    auto folders = web_view_folders(c.app_data, c.moved, c.cache);
    EXPECT_EQ(folders.data, c.expected.data);
    EXPECT_EQ(folders.cache, c.expected.cache);
  }
}

}  // namespace
}  // namespace zv::app
