#pragma once
// What the shell's Windows implementation shares between the Application,
// its handles, windows and services. Internal to src/platform/shell.

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/application.hpp"
#include "platform/shell/core_common.hpp"
#include "platform/shell/crash_reloads.hpp"
#include "platform/shell/drawn_document_windows.hpp"
#include "platform/shell/single_instance.hpp"
#include "platform/shell/webview2_windows.hpp"
#include "platform/shell/window_keys.hpp"

namespace zv::shell::detail {

class WindowImpl;
struct Core;

// Hands the task to the main thread's message loop, always later, never at
// once, whichever thread calls. Tasks posted after the loop ended are dropped
// when the process ends.
void post_to_main(std::function<void()> task);
// Main thread, once the loop has ended: frees, here, the tasks still queued
// (none would run), so that what they hold is let go now.
void drop_queued_tasks();
// Makes the main thread's hand-off window; main thread, before the loop.
void open_hand_off();

// Starts the program again from its executable (after the exit steps).
void start_again();
// Runs the exit steps in order; false when one failed (its failure is written
// to the error output).
bool run_exit_steps(Core& core);
// Once built: hands a second launch to on_second_launch while the
// application is up (application_builder.cpp).
void listen_for_second_launch(const std::shared_ptr<Core>& core);

// Shows the missing-runtime sentence in a dialog of its own (no window of the
// program exists yet); returns when the shop owner closed it.
void show_runtime_missing(const std::string& product_name, const std::string& message);

struct PendingDialog;

// Its portable members come first (core_common.hpp), so they are made
// before and ended after the toolkit's objects.
struct Core : std::enable_shared_from_this<Core>, CoreCommon {
  explicit Core(ShellConfig shell_config) : CoreCommon(std::move(shell_config)) {}

  // Main-thread only.
  WebView2Loader loader;
  Com<ICoreWebView2Environment> environment;
  std::vector<HICON> icons;  // large first; destroyed with the core
  std::map<std::string, std::unique_ptr<WindowImpl>, std::less<>> windows;
  bool loop_running = false;
  bool restart_requested = false;

  // The browser process of `environment` ended: a new environment, and new
  // web views for the visible windows on their pages, at most three times
  // a minute; hidden windows (drawings under way) end. Main thread.
  void browser_process_exited(ICoreWebView2Environment* of);
  // The same new environment for a web view that could not be made from
  // `of`, already counted against the bound. Main thread.
  void renew_environment(ICoreWebView2Environment* of);
  CrashReloads environment_restarts;
  bool environment_starting = false;
  // The main window's web view could not be made: the run ends with status 1.
  bool start_failed = false;

  // Set once the event loop has ended; dialogs then return at once.
  std::atomic<bool> exiting{false};
  std::mutex dialogs_mutex;
  std::vector<std::shared_ptr<PendingDialog>> open_dialogs;

  ~Core();
  WindowImpl* find_window(std::string_view label) const;
  void window_destroyed(const std::string& label);
  void quit_loop();
  void close_all_windows();
  void close_open_dialogs();
};

struct Access {
  static const std::shared_ptr<Core>& core(const AppHandle& app) { return app.core_; }
};

// The web view environment every window shares: the data folder, the
// program's scheme for packed pages. Waits (pumping messages) until the
// runtime has made it.
Status create_environment(Core& core);

// Creates the native window; its web view follows once the runtime has made
// the controller.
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

  HWND hwnd() const { return hwnd_; }
  const WindowOptions& options() const { return options_; }
  // The web view, once the controller exists (empty before).
  ICoreWebView2* web_view() const { return view_.get(); }
  ICoreWebView2Controller* controller() const { return controller_.get(); }
  // Runs the step once the web view and its scripts are ready (at once when
  // they are).
  void when_ready(std::function<void(WindowImpl&)> step);
  // Makes this hidden window a drawing window that serves the document
  // (and nothing else) under the drawing scheme. Only before its web view
  // exists: the runtime makes it later, from the message loop.
  Status serve_document(DrawnDocument document);

  // Which top-level document is showing: counted up each time a new one
  // starts loading. A reply or message meant for an older one is dropped.
  std::uint64_t document() const { return document_; }
  // Main thread: sends JSON to the page when its document is still `document`.
  void post_json(std::uint64_t document, const std::wstring& json);

  // The browser process ended and this window's web view with it.
  void web_view_lost();
  // A new web view from the core's new environment, on the page last shown.
  void remake_web_view();
  // The environment this window's web view came from (nothing while it has
  // none): a browser process's end is its environment's.
  ICoreWebView2Environment* environment() const { return environment_; }

 private:
  friend Result<std::unique_ptr<WindowImpl>> create_window_impl(Core&, WindowOptions);
  static LRESULT CALLBACK window_proc(HWND, UINT, WPARAM, LPARAM);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  HRESULT controller_created(HRESULT result, ICoreWebView2Controller* controller);
  // Asks the core's environment for this window's web view.
  HRESULT make_web_view();
  // Registers a script for every document; the first page waits for it.
  HRESULT add_script(const std::wstring& script);
  void script_added(HRESULT error);
  // Every script is ready: the first page, then what waited for the web view.
  void scripts_ready();
  static constexpr UINT_PTR scripts_timer = 1;
  static constexpr UINT scripts_bound_ms = 30000;
  // The page being loaded, from its start to its first content: a failure
  // or a server that sends nothing in time goes to on_load_failed.
  static constexpr UINT_PTR response_timer = 2;
  void loading_started(std::uint64_t navigation, const std::string& url);
  void loading_answered();
  void loading_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  void response_timed_out();
  HRESULT attach_handlers();
  // The window's own keys (window_keys.hpp), before the page sees them.
  HRESULT attach_window_keys();
  void window_key(WindowKeyAction action, ICoreWebView2AcceleratorKeyPressedEventArgs* args);
  void fit_to_window();
  void refuse(const std::string& url);
  bool top_level_allowed(const std::string& url) const;
  void web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  void frame_created(ICoreWebView2Frame* frame);
  void download_starting(ICoreWebView2DownloadStartingEventArgs* args);
  HRESULT attach_drawing_handlers();

  Core& core_;
  WindowOptions options_;
  CrashReloads crash_reloads_;  // main thread
  HWND hwnd_ = nullptr;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> view_;
  std::vector<std::function<void(WindowImpl&)>> waiting_;
  std::vector<std::string> waiting_scripts_;
  std::optional<DrawnDocument> drawn_;
  bool first_load_finished_ = false;
  std::string shown_page_;  // the last top-level page loaded
  int scripts_pending_ = 0;  // scripts whose completion has not come
  bool ready_ = false;       // the web view and its scripts are there
  ICoreWebView2Environment* environment_ = nullptr;  // held by the core while current
  std::uint64_t document_ = 0;
  std::uint64_t loading_navigation_ = 0;  // zero: none waiting for its server
  std::string loading_url_;
  bool destroyed_ = false;
  // The web view's frames of this page, each with the handler that answers
  // its calls with the refusal.
  std::vector<Com<ICoreWebView2Frame>> frames_;
};

}  // namespace zv::shell::detail
