// The window's policy decisions: navigations of the page and its frames,
// new-window requests and the link opener's clicks, each handed to the
// window's rules.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <libsoup/soup.h>

#include <string>

#include "platform/shell/core_linux.hpp"
#include "platform/shell/link_opener.hpp"
#include "platform/shell/web_address_linux.hpp"

namespace zv::shell::detail {

namespace {
// A response's address may come without the fragment its request had.
std::string without_fragment(const std::string& url) { return url.substr(0, url.find('#')); }
}  // namespace

GtkWidget* WindowImpl::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  // A script opening a window (window.open) comes here rather than through
  // the new-window policy decision. The page never gets a window of its own.
  static_cast<WindowImpl*>(data)->new_window_requested(action);
  return nullptr;
}

gboolean WindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      return self->decide_navigation(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      self->decide_new_window(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      return self->decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    default:
      return FALSE;
  }
}

bool WindowImpl::open_with_link_opener(WebKitNavigationAction* action, bool new_window) {
  if (!core_.link_opener) return false;
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
    return false;
  if (!new_window &&
      (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) == 0)
    return false;
  std::string url = request_url(webkit_navigation_action_get_request(action));
  if (!is_web_address(url) && !has_scheme(url, "mailto:") && !has_scheme(url, "tel:"))
    return false;
  (void)open_with_default_program(url);  // a failure to open is not reported
  return true;
}

bool WindowImpl::decide_navigation(WebKitNavigationPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
  WebKitPolicyDecision* policy = WEBKIT_POLICY_DECISION(decision);
  // The link opener's clicks (Ctrl or Shift held) leave the page alone.
  if (open_with_link_opener(action, false)) {
    webkit_policy_decision_ignore(policy);
    return true;
  }
  std::string url = request_url(webkit_navigation_action_get_request(action));
  // WebKit sends no Sec-Fetch-User: the response decision learns of a
  // person's gesture from here (a redirect keeps its navigation's gesture).
  // Going back, forward or loading again returns to a page the window has
  // shown already.
  const auto kind = webkit_navigation_action_get_navigation_type(action);
  if (webkit_navigation_action_is_user_gesture(action) || kind == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD ||
      kind == WEBKIT_NAVIGATION_TYPE_RELOAD)
    vouch_for(url);
  if (!options_.allow_navigation || options_.allow_navigation(url)) {
    webkit_policy_decision_use(policy);
    return true;
  }
  // Refused. WebKitGTK 4.1 does not say here which frame navigates, and a
  // frame inside the page (a payment form, a video) must load as in a browser.
  // What the user starts with a click (a link, a form) is refused at once,
  // before any request is made, in whichever frame; so is an address that is
  // not a web address. Any other navigation to a web address (or to a blob:
  // address a web page made) goes on to the response decision, which does say
  // whether it is the top-level frame's.
  auto navigation_type = webkit_navigation_action_get_navigation_type(action);
  bool user_started = webkit_navigation_action_is_user_gesture(action) &&
                      (navigation_type == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                       navigation_type == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED);
  if (user_started || !(is_web_address(url) || is_derived_web_address(url))) {
    webkit_policy_decision_ignore(policy);
    refuse(url);
    return true;
  }
  webkit_policy_decision_use(policy);
  return true;
}

bool WindowImpl::decide_response(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return false;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  const char* uri = response != nullptr ? webkit_uri_response_get_uri(response) : nullptr;
  std::string url = uri != nullptr ? uri : "";
  if (url.empty()) return false;
  if (!top_level_allowed(url)) {
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    refuse(url);
    return true;
  }
  if (!options_.allow_top_navigation) return false;
  // The request as sent, with the headers that say who started it.
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision);
  SoupMessageHeaders* headers = request != nullptr ? webkit_uri_request_get_http_headers(request) : nullptr;
  const auto header = [headers](const char* name) {
    const char* value = headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
    return std::string(value != nullptr ? value : "");
  };
  TopNavigation start{.url = url,
                      .current_page = last_allowed_page_,
                      .referrer = header("Referer"),
                      .fetch_site = header("Sec-Fetch-Site"),
                      .user_activated = header("Sec-Fetch-User") == "?1" ||
                                        vouched_urls_.contains(without_fragment(url))};
  if (options_.allow_top_navigation(start)) return false;
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return true;
}

void WindowImpl::decide_new_window(WebKitNavigationPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  new_window_requested(action);
}

void WindowImpl::new_window_requested(WebKitNavigationAction* action) {
  if (open_with_link_opener(action, true)) return;
  std::string url = request_url(webkit_navigation_action_get_request(action));
  if (options_.on_new_window) options_.on_new_window(url);
}

void WindowImpl::vouch_for(const std::string& url) {
  // Only the navigations since the last commit count; a page that makes
  // many in one gesture keeps the newest few.
  if (vouched_urls_.size() >= 16) vouched_urls_.clear();
  vouched_urls_.insert(without_fragment(url));
}

bool WindowImpl::top_level_allowed(const std::string& url) const {
  const auto& rule = options_.allow_top_level ? options_.allow_top_level : options_.allow_navigation;
  return !rule || rule(url);
}

void WindowImpl::committed(const std::string& url) {
  vouched_urls_.clear();
  if (top_level_allowed(url)) {
    last_allowed_page_ = url;
    return;
  }
  // A page that reached the top-level frame without a response to refuse
  // (about:blank, a data: page) or by a path the decisions above did not see.
  // Its scripts may not run on: the window goes back to where it was.
  webkit_web_view_stop_loading(view_.get());
  refuse(url);
  const std::string& back = last_allowed_page_.empty() ? options_.first_page : last_allowed_page_;
  if (top_level_allowed(back)) webkit_web_view_load_uri(view_.get(), back.c_str());
}

void WindowImpl::refuse(const std::string& url) {
  if (options_.on_navigation_refused) options_.on_navigation_refused(url);
}

gboolean WindowImpl::on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* failing_uri,
                                    GError* error, gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  self->stop_response_timer();
  // Only a load that failed before its page was shown: a page that breaks
  // off half-way stays as far as it came.
  if (event == WEBKIT_LOAD_COMMITTED || failing_uri == nullptr) return FALSE;
  // Refused by the rules, turned into a download, or stopped: not a failure.
  if (error != nullptr && error->domain == WEBKIT_POLICY_ERROR) return FALSE;
  if (error != nullptr && g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    return FALSE;
  std::string url = failing_uri;
  // A navigation the response decision would have refused that failed before
  // any response (its server cannot be reached): the top-level frame must not
  // show an error page for it; it leaves for the browser like the others.
  if (!self->top_level_allowed(url)) {
    self->refuse(url);
    return TRUE;
  }
  // Its server could not be reached, whatever the reason the network gives.
  return self->load_failed(url) ? TRUE : FALSE;
}

bool WindowImpl::load_failed(const std::string& url) {
  return options_.on_load_failed && options_.on_load_failed(url);
}

void WindowImpl::start_response_timer() {
  stop_response_timer();
  if (options_.response_timeout.count() <= 0 || !options_.on_load_failed) return;
  response_timer_ = g_timeout_add(static_cast<guint>(options_.response_timeout.count()),
                                  &WindowImpl::on_response_timeout, this);
}

void WindowImpl::stop_response_timer() {
  if (response_timer_ != 0) g_source_remove(response_timer_);
  response_timer_ = 0;
}

gboolean WindowImpl::on_response_timeout(gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  self->response_timer_ = 0;
  if (self->destroyed_ || !self->view_) return G_SOURCE_REMOVE;
  // The address being loaded, not yet committed.
  const char* uri = webkit_web_view_get_uri(self->view_.get());
  std::string url = uri != nullptr ? uri : "";
  // Stopped, the load ends as cancelled, which is not reported as a failure.
  webkit_web_view_stop_loading(self->view_.get());
  if (!url.empty() && self->top_level_allowed(url)) (void)self->load_failed(url);
  return G_SOURCE_REMOVE;
}

}  // namespace zv::shell::detail
