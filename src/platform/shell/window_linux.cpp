// A window of the shell: a GtkWindow holding one WebKitWebView, with the
// window's rules hooked into the web view's policy decisions.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <system_error>

#include "platform/shell/core_linux.hpp"
#include "platform/shell/link_opener.hpp"

namespace zv::shell::detail {

namespace {

bool has_scheme(std::string_view url, std::string_view scheme_with_colon) {
  // WebKit hands over canonical addresses, whose scheme is in lower case.
  return url.starts_with(scheme_with_colon);
}

bool is_web_address(std::string_view url) {
  return has_scheme(url, "http:") || has_scheme(url, "https:");
}

std::string request_url(WebKitURIRequest* request) {
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

// --- downloads --------------------------------------------------------------

// What a download needs from its window, copied so that the download can
// outlive the window.
struct DownloadTracker {
  std::function<bool(DownloadRequest&)> on_download;
  std::function<void(const DownloadDone&)> on_done;
  std::string url;
  bool failed = false;
};

std::filesystem::path download_folder() {
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (special != nullptr && special[0] == '/') return special;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// The suggested name reduced to a plain file name; a name the server made up
// can never reach another folder.
std::string safe_file_name(const char* suggested) {
  std::string name = suggested != nullptr ? suggested : "";
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  if (name.empty() || name == "." || name == "..") name = "download";
  return name;
}

// "name.ext", else "name (1).ext", "name (2).ext", ... whichever is free.
std::filesystem::path unique_path(const std::filesystem::path& folder, const std::string& name) {
  std::error_code error;
  auto candidate = folder / name;
  if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error))) return candidate;
  auto stem = std::filesystem::path(name).stem().string();
  auto extension = std::filesystem::path(name).extension().string();
  for (int n = 1; n < 10000; ++n) {
    candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error)))
      return candidate;
  }
  return folder / name;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* tracker = static_cast<DownloadTracker*>(data);
  auto folder = download_folder();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  DownloadRequest request{tracker->url, unique_path(folder, safe_file_name(suggested))};
  if (tracker->on_download && !tracker->on_download(request)) {
    webkit_download_cancel(download);
    return TRUE;
  }
  gchar* uri = g_filename_to_uri(request.destination.c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // The proposal is a free name and the hook's choice is deliberate (it may
  // have removed an older file of that name), so an existing file is replaced.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) {
  static_cast<DownloadTracker*>(data)->failed = true;
}

void on_download_finished(WebKitDownload* download, gpointer data) {
  auto* tracker = static_cast<DownloadTracker*>(data);
  DownloadDone done{tracker->url, std::nullopt, !tracker->failed};
  if (const char* destination = webkit_download_get_destination(download)) {
    // WebKitGTK 4.1 names the destination as a file URI.
    if (gchar* path = g_filename_from_uri(destination, nullptr, nullptr)) {
      done.path = std::filesystem::path(path);
      g_free(path);
    } else if (destination[0] == '/') {
      done.path = std::filesystem::path(destination);
    }
  }
  if (tracker->on_done) tracker->on_done(done);
}

}  // namespace

// --- WindowImpl ---------------------------------------------------------------

WindowImpl::WindowImpl(Core& core, WindowOptions options)
    : core_(core), options_(std::move(options)) {}

WindowImpl::~WindowImpl() {
  if (!destroyed_ && window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
  }
  if (view_ != nullptr) g_object_unref(view_);
}

Result<std::unique_ptr<WindowImpl>> create_window_impl(Core& core, WindowOptions options) {
  auto window = std::make_unique<WindowImpl>(core, std::move(options));
  WindowImpl& w = *window;
  const WindowOptions& o = w.options_;

  w.window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (w.window_ == nullptr) return fail("the window could not be created");
  GtkWindow* gtk = GTK_WINDOW(w.window_);
  gtk_window_set_title(gtk, o.title.c_str());
  gtk_window_set_default_size(gtk, o.width, o.height);
  if (o.min_width > 0 || o.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = o.min_width;
    hints.min_height = o.min_height;
    gtk_window_set_geometry_hints(gtk, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (o.centred) gtk_window_set_position(gtk, GTK_WIN_POS_CENTER);
  if (!core.icons.empty()) {
    GList* icons = nullptr;
    for (auto& icon : core.icons) icons = g_list_append(icons, icon.get());
    gtk_window_set_icon_list(gtk, icons);
    g_list_free(icons);
  }
  if (!o.visible) {
    gtk_window_set_skip_taskbar_hint(gtk, TRUE);
    gtk_window_set_skip_pager_hint(gtk, TRUE);
  }

  auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  if (!o.startup_script.empty()) {
    WebKitUserScript* script = webkit_user_script_new(
        o.startup_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  }
  if (!core.bridge_script.empty()) {
    // Every frame gets the bridge, so a frame of another origin meets the
    // shell's refusal rather than a missing function.
    WebKitUserScript* bridge = webkit_user_script_new(
        core.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), bridge);
    webkit_user_script_unref(bridge);
  }
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                            core.context.get(), "user-content-manager",
                                            content.get(), nullptr));
  if (view == nullptr) return fail("the web view could not be created");
  // The window keeps its own reference so the view outlives GTK's teardown.
  w.view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(view));
  gtk_container_add(GTK_CONTAINER(w.window_), view);

  g_signal_connect(w.window_, "destroy", G_CALLBACK(WindowImpl::on_destroy), &w);
  g_signal_connect(view, "decide-policy", G_CALLBACK(WindowImpl::on_decide_policy), &w);
  g_signal_connect(view, "load-changed", G_CALLBACK(WindowImpl::on_load_changed), &w);
  g_signal_connect(view, "load-failed", G_CALLBACK(WindowImpl::on_load_failed), &w);
  g_signal_connect(view, "create", G_CALLBACK(WindowImpl::on_create), &w);
  if (o.file_drop_handler)
    g_signal_connect(view, "drag-drop", G_CALLBACK(WindowImpl::on_drag_drop), &w);
  if (core.ipc_handler)
    g_signal_connect(view, "script-dialog", G_CALLBACK(WindowImpl::on_script_dialog), &w);

  webkit_web_view_load_uri(w.view_, o.first_page.c_str());
  if (o.visible) gtk_widget_show_all(w.window_);
  return window;
}

std::string WindowImpl::url() const {
  const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  return uri != nullptr ? uri : "";
}

void WindowImpl::navigate(std::string_view url) {
  if (destroyed_ || view_ == nullptr) return;
  webkit_web_view_load_uri(view_, std::string(url).c_str());
}

void WindowImpl::eval(std::string_view script) {
  if (destroyed_ || view_ == nullptr) return;
  // A script sent while the first page is still on its way would run in the
  // empty document before it and be lost: keep it until that page is there.
  if (!first_load_finished_) {
    waiting_scripts_.emplace_back(script);
    return;
  }
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WindowImpl::present() {
  if (destroyed_ || window_ == nullptr) return;
  GtkWindow* gtk = GTK_WINDOW(window_);
  gtk_window_deiconify(gtk);
  gtk_widget_show(window_);
  gtk_window_present(gtk);
}

void WindowImpl::close() {
  if (destroyed_ || window_ == nullptr) return;
  gtk_widget_destroy(window_);
}

WindowState WindowImpl::state() const {
  WindowState state;
  if (destroyed_ || window_ == nullptr) return state;
  GtkWindow* gtk = GTK_WINDOW(window_);
  const char* title = gtk_window_get_title(gtk);
  state.title = title ? title : "";
  gtk_window_get_size(gtk, &state.width, &state.height);
  gtk_window_get_position(gtk, &state.x, &state.y);
  state.maximized = gtk_window_is_maximized(gtk);
  state.focused = gtk_window_is_active(gtk);
  if (GdkWindow* gdk = gtk_widget_get_window(window_)) {
    const GdkWindowState flags = gdk_window_get_state(gdk);
    state.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
    state.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }
  return state;
}

void WindowImpl::minimize() {
  if (!destroyed_ && window_ != nullptr) gtk_window_iconify(GTK_WINDOW(window_));
}

void WindowImpl::toggle_maximize() {
  if (destroyed_ || window_ == nullptr) return;
  GtkWindow* gtk = GTK_WINDOW(window_);
  gtk_window_is_maximized(gtk) ? gtk_window_unmaximize(gtk) : gtk_window_maximize(gtk);
}

void WindowImpl::start_dragging() {
  if (destroyed_ || window_ == nullptr) return;
  // A call from the page carries no pointer event; the pointer's current
  // position stands in for the press that starts the move.
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
}

gboolean WindowImpl::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  // Handled, with nothing shown: alert returns, confirm answers false and
  // prompt null, whichever frame asked. A page asking to be left open must
  // not keep the window from moving on or closing, so leaving is confirmed.
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  return TRUE;
}

void WindowImpl::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  self->destroyed_ = true;
  if (self->view_ != nullptr) {
    g_signal_handlers_disconnect_by_data(self->view_, self);
    // Stop the page at once rather than when the view is finally released.
    webkit_web_view_stop_loading(self->view_);
  }
  self->core_.window_destroyed(self->options_.label);
}

gboolean WindowImpl::on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                                  gpointer) {
  // Only drops from other programs are kept from the page.
  if (gtk_drag_get_source_widget(context) != nullptr) return FALSE;
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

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
  if (!options_.allow_navigation || options_.allow_navigation(url)) {
    webkit_policy_decision_use(policy);
    return true;
  }
  // Refused. WebKitGTK 4.1 does not say here which frame navigates, and a
  // frame inside the page (a payment form, a video) must load as in a browser.
  // What the user starts with a click (a link, a form) is refused at once,
  // before any request is made, in whichever frame; so is an address that is
  // not a web address. Any other navigation to a web address goes on to the
  // response decision, which does say whether it is the top-level frame's.
  auto navigation_type = webkit_navigation_action_get_navigation_type(action);
  bool user_started = webkit_navigation_action_is_user_gesture(action) &&
                      (navigation_type == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                       navigation_type == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED);
  if (user_started || !is_web_address(url)) {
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
  if (!options_.allow_navigation || url.empty() || options_.allow_navigation(url)) return false;
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  refuse(url);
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

void WindowImpl::refuse(const std::string& url) {
  if (options_.on_navigation_refused) options_.on_navigation_refused(url);
}

void WindowImpl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  std::string url = uri != nullptr ? uri : "";
  if (event == WEBKIT_LOAD_STARTED && self->options_.on_page_load)
    self->options_.on_page_load({PageLoad::Stage::Started, url});
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (self->options_.on_page_load) self->options_.on_page_load({PageLoad::Stage::Finished, url});
  if (!self->first_load_finished_) {
    self->first_load_finished_ = true;
    auto waiting = std::move(self->waiting_scripts_);
    for (const auto& script : waiting) self->eval(script);
  }
}

gboolean WindowImpl::on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* failing_uri,
                                    GError* error, gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  // A navigation the response decision would have refused that failed before
  // any response (its server cannot be reached): the top-level frame must not
  // show an error page for it; it leaves for the browser like the others.
  if (event != WEBKIT_LOAD_STARTED || failing_uri == nullptr) return FALSE;
  if (error != nullptr && error->domain == WEBKIT_POLICY_ERROR) return FALSE;
  if (error != nullptr && g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    return FALSE;
  std::string url = failing_uri;
  if (!self->options_.allow_navigation || self->options_.allow_navigation(url)) return FALSE;
  self->refuse(url);
  return TRUE;
}

void WindowImpl::download_started(WebKitDownload* download) {
  auto* tracker = new DownloadTracker{options_.on_download, options_.on_download_done,
                                      request_url(webkit_download_get_request(download)), false};
  g_object_set_data_full(G_OBJECT(download), "zv-download", tracker,
                         [](gpointer data) { delete static_cast<DownloadTracker*>(data); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), tracker);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), tracker);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), tracker);
}

}  // namespace zv::shell::detail
