#pragma once
// The main window's navigation and new-window rules. They only
// decide; the window shell and the set-up step carry the decision out.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zv::app {

struct NavigationScope {
  // The start address's host: "127.0.0.1" in local mode, the hosted
  // application's host in cloud mode; empty when the start address has none.
  std::string allowed_host;
  // The scheme and host under which the window shell serves packed pages.
  std::string packed_scheme;
  std::string packed_host;
};

// The navigation rule: whether a navigation of the main window or a frame
// in it proceeds. In order: the schemes "about", "data" and the packed pages'
// scheme; a "blob" address as the address of the origin that made it; the
// packed pages' host; the allowed host, compared as text (scheme and port are
// not compared). An address that does not parse does not proceed.
bool navigation_allowed(const NavigationScope& scope, std::string_view address);

// The rule for what the top-level frame shows: the navigation rule, except
// that a page made from nothing ("about", "data") never replaces the
// window's page. A frame of another site could otherwise put a page of its
// own making in place of the whole window.
bool top_level_allowed(const NavigationScope& scope, std::string_view address);

// What the window knows of who started a navigation of its top-level frame,
// from its request: the referrer the page's browser sent (the starting
// document's address or origin) and the fetch metadata it added.
struct TopNavigationStart {
  // Where the navigation goes.
  std::string_view target;
  // The address the top-level frame shows now; empty before its first page.
  std::string_view current_page;
  // The request's Referer, empty when none was sent.
  std::string_view referrer;
  // Sec-Fetch-Site ("none" when the person or the program itself asked),
  // empty when absent.
  std::string_view fetch_site;
  // Sec-Fetch-User "?1": the navigation came of a person's click or key.
  bool user_activated = false;
};

// Whether a document may move the whole window: a navigation of the
// top-level frame started, without a person's gesture, by a document of
// another origin than the window's page (a frame of another site or port)
// is refused, as browsers refuse such frames' redirects of the top. What the
// window's own page, the person or the program starts goes on to the other
// rules. A start whose document is unknown (no referrer) counts as another
// origin's unless it is of the target's own origin or the window shows one
// of the program's own pages, which start navigations that carry no referrer.
bool top_navigation_start_allowed(const NavigationScope& scope, const TopNavigationStart& start);

// How long the main window waits for the first answer of its top-level
// page's server before it shows the reconnecting screen. A connection that
// hangs (a dropped network, a server that accepts and never answers) would
// otherwise leave the shop with a blank window for minutes; the
// application's slow work runs in its page's requests, which this does not
// bound, while a page itself begins to arrive within a second or two.
inline constexpr std::chrono::seconds page_answer_timeout{15};

// What the main window shows when its top-level page could not be loaded
// (its server refused, could not be found or did not answer in time): the
// reconnecting screen at reconnecting_page, given the failed address as its
// "to" query field, which loads that address again every few seconds. Only a
// web address the window may show gets one; a refused address, a packed page
// or the reconnecting screen itself gets none (nothing to come back to).
std::optional<std::string> reconnect_address(const NavigationScope& scope,
                                             std::string_view reconnecting_page,
                                             std::string_view failed);

// Whether a cancelled navigation is opened in the
// system's default browser (scheme "http" or "https").
bool refused_navigation_opens_in_browser(std::string_view address);

// New-window rule: no window is ever created; an "http" or "https" address
// goes to the system's default browser, any other is dropped.
bool new_window_opens_in_browser(std::string_view address);

}  // namespace zv::app
