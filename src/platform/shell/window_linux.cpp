// A window of the shell: a GtkWindow holding one WebKitWebView. Its policy
// decisions are in navigation_policy_linux.cpp, its downloads in
// downloads_linux.cpp.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/start_trace.hpp"
#include "platform/shell/core_linux.hpp"
#include "platform/shell/window_fit.hpp"
#include "platform/shell/window_keys.hpp"

namespace zv::shell::detail {

namespace {
using UserScriptPtr = GLibPtr<WebKitUserScript, webkit_user_script_unref>;

// The start-up timeline's marks of the visible windows (see start_trace.hpp).
gboolean mark_mapped(GtkWidget*, GdkEvent*, gpointer) {
  start_mark("window mapped");
  return FALSE;
}

// The visible window appears before its web view is built: building the
// first one is most of WebKit's own start (over a hundred milliseconds), and
// the window need not wait for it. Until the page paints, the X server fills
// the window with the theme's background, as a shown GTK window looks,
// rather than leaving it black.
void show_before_the_view(GtkWidget* window) {
  gtk_widget_realize(window);
  GdkWindow* gdk = gtk_widget_get_window(window);
  GdkRGBA background{};
  GtkStyleContext* style = gtk_widget_get_style_context(window);
  if (gdk != nullptr && gtk_style_context_lookup_color(style, "theme_bg_color", &background)) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gdk, &background);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  gtk_widget_show(window);
  // Sent now: the event loop, which would send it, runs only after set-up.
  gdk_display_flush(gtk_widget_get_display(window));
}

// An address in the timeline without its query and fragment, which may
// carry a page's tokens.
std::string_view without_query(std::string_view url) {
  return url.substr(0, url.find_first_of("?#"));
}

// The work area (the monitor less its panels) of the monitor the window is
// on, or of the main monitor before it has one; zero when none is known.
Size work_area_of(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkWindow* gdk = gtk_widget_get_window(window);
  GdkMonitor* monitor = gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return {};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return {area.width, area.height};
}

// The title bar and borders the window manager added, once the window is
// shown (zero before, and without a window manager).
Size frame_of(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (gdk == nullptr || !gtk_widget_get_mapped(window)) return {};
  GdkRectangle outer{};
  gdk_window_get_frame_extents(gdk, &outer);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  return {std::max(0, outer.width - width), std::max(0, outer.height - height)};
}

std::vector<Rect> work_areas(GdkDisplay* display) {
  std::vector<Rect> areas;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle area{};
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) {
      gdk_monitor_get_workarea(monitor, &area);
      areas.push_back({area.x, area.y, area.width, area.height});
    }
  }
  return areas;
}

KeyPress key_press_of(const GdkEventKey* event) {
  const GdkModifierType held =
      static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  KeyPress press{.ctrl = (held & GDK_CONTROL_MASK) != 0,
                 .shift = (held & GDK_SHIFT_MASK) != 0,
                 .alt = (held & (GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK)) != 0};
  using Key = KeyPress::Key;
  switch (gdk_keyval_to_lower(event->keyval)) {
    case GDK_KEY_F5: press.key = Key::F5; break;
    case GDK_KEY_r: press.key = Key::R; break;
    case GDK_KEY_q: press.key = Key::Q; break;
    // "=" is where plus is without Shift on many layouts, as in browsers.
    case GDK_KEY_plus: case GDK_KEY_equal: case GDK_KEY_KP_Add: press.key = Key::Plus; break;
    case GDK_KEY_minus: case GDK_KEY_KP_Subtract: press.key = Key::Minus; break;
    case GDK_KEY_0: case GDK_KEY_KP_0: press.key = Key::Zero; break;
    default: break;
  }
  return press;
}

void mark_load(WebKitLoadEvent event, const std::string& url) {
  const char* stage = event == WEBKIT_LOAD_STARTED     ? "started"
                      : event == WEBKIT_LOAD_COMMITTED ? "committed"
                      : event == WEBKIT_LOAD_FINISHED  ? "finished"
                                                       : "redirected";
  start_mark(std::string("page load ") + stage + " " + std::string(without_query(url)));
}
}  // namespace

WindowImpl::WindowImpl(Core& core, WindowOptions options)
    : core_(core), options_(std::move(options)) {}

WindowImpl::~WindowImpl() {
  stop_response_timer();
  if (!destroyed_ && window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_) g_signal_handlers_disconnect_by_data(view_.get(), this);
    gtk_widget_destroy(window_);
  }
}

Result<std::unique_ptr<WindowImpl>> create_window_impl(Core& core, WindowOptions options) {
  // The web context is released once the program is closing.
  if (!core.context) return fail("Zentavo is closing.");
  auto window = std::make_unique<WindowImpl>(core, std::move(options));
  WindowImpl& w = *window;
  const WindowOptions& o = w.options_;

  w.window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (w.window_ == nullptr) return fail("the window could not be created");
  GtkWindow* gtk = GTK_WINDOW(w.window_);
  gtk_window_set_title(gtk, o.title.c_str());
  bool put_back = false;
  if (o.visible) {
    // Its monitor is known once the window is realised; its size and minimum
    // give way to a smaller screen before it is shown.
    gtk_widget_realize(w.window_);
    const Size area = work_area_of(w.window_);
    Size size = fit_to_work_area({o.width, o.height}, area, {});
    if (const auto& last = o.placement;
        last && reachable({last->x, last->y, last->width, last->height},
                          work_areas(gtk_widget_get_display(w.window_)))) {
      // Where it stood when it last closed.
      put_back = true;
      w.placement_ = *last;
      size = fit_to_work_area({last->width, last->height}, area, {});
      gtk_window_move(gtk, last->x, last->y);
      if (last->maximized) gtk_window_maximize(gtk);
    }
    gtk_window_set_default_size(gtk, size.width, size.height);
    w.fit_minimum_to_screen();
    // Shown, its frame is known: the minimum leaves room for it too.
    g_signal_connect(w.window_, "map-event", G_CALLBACK(WindowImpl::on_mapped), &w);
    if (o.on_closing) {
      g_signal_connect(w.window_, "configure-event", G_CALLBACK(WindowImpl::on_configure), &w);
      g_signal_connect(w.window_, "window-state-event", G_CALLBACK(WindowImpl::on_window_state), &w);
    }
  } else {
    gtk_window_set_default_size(gtk, o.width, o.height);
  }
  if (o.centred && !put_back) gtk_window_set_position(gtk, GTK_WIN_POS_CENTER);
  if (!core.icons.empty()) {
    GLibPtr<GList, g_list_free> icons;
    for (auto& icon : core.icons) icons.reset(g_list_append(icons.release(), icon.get()));
    gtk_window_set_icon_list(gtk, icons.get());
  }
  if (!o.visible) {
    gtk_window_set_skip_taskbar_hint(gtk, TRUE);
    gtk_window_set_skip_pager_hint(gtk, TRUE);
  }
  g_signal_connect(w.window_, "destroy", G_CALLBACK(WindowImpl::on_destroy), &w);
  // Before the web view: the window's own keys never reach the page.
  if (o.window_keys)
    g_signal_connect(w.window_, "key-press-event", G_CALLBACK(WindowImpl::on_key_press), &w);
  if (o.visible && start_trace_on())
    g_signal_connect(w.window_, "map-event", G_CALLBACK(mark_mapped), nullptr);
  if (o.visible) {
    show_before_the_view(w.window_);
    start_mark("window shown");
  }

  auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  if (!o.startup_script.empty()) {
    UserScriptPtr script(webkit_user_script_new(
        o.startup_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), script.get());
  }
  if (!core.bridge_script.empty() && o.visible) {
    // Every frame gets the bridge, so a frame of another origin meets the
    // shell's refusal rather than a missing function. Hidden windows show the
    // program's own work, never the shop's application: they get none.
    UserScriptPtr bridge(webkit_user_script_new(
        core.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), bridge.get());
  }
  // A hidden window (a drawing) keeps nothing: its storage is its own, in
  // memory, and goes with it, so no document reads what another one left.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                            core.context.get(), "user-content-manager",
                                            content.get(), "is-ephemeral", !o.visible, nullptr));
  if (view == nullptr) return fail("the web view could not be created");
  // The window keeps its own reference so the view outlives GTK's teardown.
  w.view_ = GObjectPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
  gtk_container_add(GTK_CONTAINER(w.window_), view);

  g_signal_connect(view, "decide-policy", G_CALLBACK(WindowImpl::on_decide_policy), &w);
  g_signal_connect(view, "load-changed", G_CALLBACK(WindowImpl::on_load_changed), &w);
  g_signal_connect(view, "load-failed", G_CALLBACK(WindowImpl::on_load_failed), &w);
  // A drawing window's page is its own business (hidden_window_linux.cpp).
  if (o.visible)
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(WindowImpl::on_process_ended), &w);
  g_signal_connect(view, "create", G_CALLBACK(WindowImpl::on_create), &w);
  if (o.file_drop_handler)
    g_signal_connect(view, "drag-drop", G_CALLBACK(WindowImpl::on_drag_drop), &w);
  if (core.ipc_handler)
    g_signal_connect(view, "script-dialog", G_CALLBACK(WindowImpl::on_script_dialog), &w);

  if (o.zoom != 1.0) webkit_web_view_set_zoom_level(w.view_.get(), o.zoom);
  webkit_web_view_load_uri(w.view_.get(), o.first_page.c_str());
  if (o.visible) {
    gtk_widget_show(view);
    // Shown after its window, the view takes the keyboard focus itself.
    gtk_widget_grab_focus(view);
    start_mark("web view shown");
  }
  return window;
}

void WindowImpl::fit_minimum_to_screen() {
  const Size least = fit_to_work_area({options_.min_width, options_.min_height},
                                      work_area_of(window_), frame_of(window_));
  if (least.width <= 0 && least.height <= 0) return;
  GdkGeometry hints{};
  hints.min_width = least.width;
  hints.min_height = least.height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
}

gboolean WindowImpl::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  if (self->destroyed_ || !self->view_) return FALSE;
  const WindowKeyAction action = window_key_action(key_press_of(event));
  WebKitWebView* view = self->view_.get();
  switch (action) {
    case WindowKeyAction::None: return FALSE;
    case WindowKeyAction::Reload: webkit_web_view_reload(view); return TRUE;
    case WindowKeyAction::Close:
      // As the close button: the window is asked to close, and closing runs
      // what it always runs.
      gtk_window_close(GTK_WINDOW(self->window_));
      return TRUE;
    default: {
      const double zoom = next_zoom(webkit_web_view_get_zoom_level(view), action);
      webkit_web_view_set_zoom_level(view, zoom);
      if (self->options_.on_zoom_changed) self->options_.on_zoom_changed(zoom);
      return TRUE;
    }
  }
}

gboolean WindowImpl::on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // The size and place to come back to are those from before a maximise.
  if (gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED) == 0) {
    WindowPlacement& p = self->placement_;
    gtk_window_get_position(GTK_WINDOW(widget), &p.x, &p.y);
    gtk_window_get_size(GTK_WINDOW(widget), &p.width, &p.height);
  }
  return FALSE;
}

gboolean WindowImpl::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<WindowImpl*>(data)->placement_.maximized =
      (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

gboolean WindowImpl::on_mapped(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<WindowImpl*>(data)->fit_minimum_to_screen();
  return FALSE;
}

std::string WindowImpl::url() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_.get()) : nullptr;
  return uri != nullptr ? uri : "";
}

void WindowImpl::navigate(std::string_view url) {
  if (destroyed_ || !view_) return;
  if (options_.visible && start_trace_on())
    start_mark("navigate " + std::string(without_query(url)));
  vouch_for(std::string(url));
  webkit_web_view_load_uri(view_.get(), std::string(url).c_str());
}

void WindowImpl::eval(std::string_view script) {
  if (destroyed_ || !view_) return;
  // A script sent while the first page is still on its way would run in the
  // empty document before it and be lost: keep it until that page is there.
  if (!first_load_finished_) {
    waiting_scripts_.emplace_back(script);
    return;
  }
  webkit_web_view_evaluate_javascript(view_.get(), script.data(), static_cast<gssize>(script.size()),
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
  self->stop_response_timer();
  if (self->options_.on_closing && self->placement_.width > 0)
    self->options_.on_closing(self->placement_);
  if (self->view_) {
    g_signal_handlers_disconnect_by_data(self->view_.get(), self);
    // Stop the page at once rather than when the view is finally released.
    webkit_web_view_stop_loading(self->view_.get());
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

// The page's process crashed (or ran out of memory): the page comes back,
// within the reload limit, as on Windows. An end the program asked for is
// left alone.
void WindowImpl::on_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                  gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  if (!self->crash_reloads_.allow(CrashReloads::Clock::now())) return;
  webkit_web_view_reload(view);
}

void WindowImpl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  std::string url = uri != nullptr ? uri : "";
  if (self->options_.visible && start_trace_on()) mark_load(event, url);
  if (event == WEBKIT_LOAD_STARTED && self->options_.on_page_load)
    self->options_.on_page_load({PageLoad::Stage::Started, url});
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED)
    self->start_response_timer();
  if (event == WEBKIT_LOAD_COMMITTED) {
    self->stop_response_timer();
    self->committed(url);
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  self->stop_response_timer();
  if (self->options_.on_page_load) self->options_.on_page_load({PageLoad::Stage::Finished, url});
  if (!self->first_load_finished_) {
    self->first_load_finished_ = true;
    auto waiting = std::move(self->waiting_scripts_);
    for (const auto& script : waiting) self->eval(script);
  }
}

}  // namespace zv::shell::detail
