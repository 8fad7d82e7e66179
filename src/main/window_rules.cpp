#include "main/window_rules.hpp"

#include "common/url/form_urlencoded.hpp"
#include "common/url/url.hpp"

namespace zv::app {

namespace {
bool is_web_scheme(const url::Url& address) {
  return address.scheme() == "http" || address.scheme() == "https";
}

bool parses_as_web_address(std::string_view address) {
  auto parsed = url::parse(address);
  return parsed && is_web_scheme(*parsed);
}
}  // namespace

bool navigation_allowed(const NavigationScope& scope, std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed) return false;
  const std::string& scheme = parsed->scheme();
  if (scheme == "about" || scheme == "data" || scheme == scope.packed_scheme) return true;
  if (scheme == "blob") {
    // "blob:https://host/id": the page that made it speaks through it. An
    // opaque origin ("blob:null/id") belongs to nobody we know.
    std::string origin = parsed->origin();
    return origin != "null" && navigation_allowed(scope, origin);
  }
  // allowed_host is empty when the start address has no host; without this test a hostless address
  // such as "mailto:x" could match it.
  if (!parsed->has_host()) return false;
  std::string host = parsed->hostname();
  if (host == scope.packed_host) return true;
  return host == scope.allowed_host;
}

bool top_level_allowed(const NavigationScope& scope, std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed || parsed->scheme() == "about" || parsed->scheme() == "data") return false;
  return navigation_allowed(scope, address);
}

std::optional<std::string> reconnect_address(const NavigationScope& scope,
                                             std::string_view reconnecting_page,
                                             std::string_view failed) {
  auto parsed = url::parse(failed);
  if (!parsed || !is_web_scheme(*parsed) || !top_level_allowed(scope, failed)) return std::nullopt;
  return std::string(reconnecting_page) + "?" +
         url::serialize_form_urlencoded({{"to", parsed->href()}});
}

bool top_navigation_start_allowed(const NavigationScope& scope, const TopNavigationStart& start) {
  if (start.user_activated || start.current_page.empty()) return true;
  // Typed, or loaded by the program itself: no document started it.
  if (start.fetch_site == "none") return true;
  auto current = url::parse(start.current_page);
  if (!current) return true;  // nothing shown yet worth keeping
  if (current->scheme() == scope.packed_scheme) return true;
  if (!start.referrer.empty()) {
    auto referrer = url::parse(start.referrer);
    return referrer && referrer->origin() != "null" && referrer->origin() == current->origin();
  }
  // No referrer (a page that sends none): only a start of the target's own
  // origin, when that is the window page's, can be the window's page itself.
  auto target = url::parse(start.target);
  return start.fetch_site == "same-origin" && target && target->origin() == current->origin();
}

bool refused_navigation_opens_in_browser(std::string_view address) {
  return parses_as_web_address(address);
}

bool new_window_opens_in_browser(std::string_view address) {
  return parses_as_web_address(address);
}

}  // namespace zv::app
