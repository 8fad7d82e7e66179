#pragma once
// What the shell's Linux implementation shares between the Application, its
// handles, windows and services. Internal to src/platform/shell.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/application.hpp"
#include "platform/shell/core_common.hpp"
#include "platform/shell/crash_reloads.hpp"
#include "platform/shell/gobject_ptr_linux.hpp"
#include "platform/shell/single_instance.hpp"

namespace zv::shell::detail {

class WindowImpl;

// Hands the task to the main loop (the default main context), always later,
// never at once, whichever thread calls.
void post_to_main(std::function<void()> task);

struct PendingDialog;

// Starts the program again from its executable (after the exit steps).
void start_again();

// Runs every exit step in order; false when one did not end its work in
// time (each such failure goes to the error output).
bool run_exit_steps(Core& core);
// Once built: hands a second launch to on_second_launch while the
// application is up (application_builder.cpp).
void listen_for_second_launch(const std::shared_ptr<Core>& core);

// Runs the exit steps before the process ends when the display connection is
// lost (Xlib would otherwise end the process without them).
void run_exit_steps_if_display_is_lost(Core& core);

// Its portable members come first (core_common.hpp), so they are made
// before and ended after the toolkit's objects.
struct Core : std::enable_shared_from_this<Core>, CoreCommon {
  explicit Core(ShellConfig shell_config) : CoreCommon(std::move(shell_config)) {}

  // Main-thread only.
  GObjectPtr<WebKitWebContext> context;
  std::vector<GObjectPtr<GdkPixbuf>> icons;
  std::map<std::string, std::unique_ptr<WindowImpl>, std::less<>> windows;
  GLibPtr<GMainLoop, g_main_loop_unref> loop;
  bool loop_running = false;
  bool restart_requested = false;

  // Set once the event loop has ended; dialogs then return at once.
  std::atomic<bool> exiting{false};
  std::mutex dialogs_mutex;
  std::vector<std::shared_ptr<PendingDialog>> open_dialogs;

  WindowImpl* find_window(std::string_view label) const;
  void window_destroyed(const std::string& label);
  void quit_loop();
  void close_all_windows();
  void close_open_dialogs();
};

// The shell's own services reach the core behind a handle through this.
struct Access {
  static const std::shared_ptr<Core>& core(const AppHandle& app) { return app.core_; }
};

// The web view's context for every window: data folders, sandbox, the
// packed pages' and the IPC schemes, downloads.
Status create_web_context(Core& core);

// Creates the native window and its web view.
Result<std::unique_ptr<WindowImpl>> create_window_impl(Core& core, WindowOptions options);

class WindowImpl final : public Window {
 public:
  WindowImpl(Core& core, WindowOptions options);
  ~WindowImpl() override;

  const std::string& label() const override { return options_.label; }
  std::string url() const override;
  void navigate(std::string_view url) override;
  void eval(std::string_view script) override;
  void present() override;
  void close() override;
  WindowState state() const override;
  void minimize() override;
  void toggle_maximize() override;
  void start_dragging() override;

  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  WebKitWebView* web_view() const { return view_.get(); }
  const WindowOptions& options() const { return options_; }

  // Called from the web context's download signal for this window's view.
  void download_started(WebKitDownload* download);

 private:
  friend Result<std::unique_ptr<WindowImpl>> create_window_impl(Core&, WindowOptions);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_destroy(GtkWidget*, gpointer);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
  static void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
  static gboolean on_response_timeout(gpointer);
  static gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer);
  static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer);
  // The minimum inner size, at most the work area of the window's monitor.
  void fit_minimum_to_screen();

  bool decide_navigation(WebKitNavigationPolicyDecision* decision);
  void decide_new_window(WebKitNavigationPolicyDecision* decision);
  void new_window_requested(WebKitNavigationAction* action);
  bool decide_response(WebKitResponsePolicyDecision* decision);
  void refuse(const std::string& url);
  bool top_level_allowed(const std::string& url) const;
  // The top-level frame committed to a page its rule refuses: leave it.
  void committed(const std::string& url);
  bool open_with_link_opener(WebKitNavigationAction* action, bool new_window);
  // The time-out for the top-level frame's answer, from the start of a load
  // (and again at each redirect) until it commits or ends.
  void start_response_timer();
  void stop_response_timer();
  bool load_failed(const std::string& url);
  // A navigation a person's gesture or the program itself started: its
  // top-level response is not asked who started it.
  void vouch_for(const std::string& url);

  Core& core_;
  WindowOptions options_;
  GtkWidget* window_ = nullptr;  // owned by GTK; destroyed with close()
  GObjectPtr<WebKitWebView> view_;
  bool first_load_finished_ = false;
  CrashReloads crash_reloads_;
  std::string last_allowed_page_;  // the top-level frame's last allowed commit
  std::vector<std::string> waiting_scripts_;
  bool destroyed_ = false;
  guint response_timer_ = 0;
  WindowPlacement placement_;  // where the window stands, as on_closing hears it
  // Addresses navigated to by a person's gesture or by the program since
  // the last commit.
  std::set<std::string> vouched_urls_;
};

}  // namespace zv::shell::detail
