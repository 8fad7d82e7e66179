#pragma once
// The window shell: one application per process with its shared-state
// registry, its windows (each a native window holding one web view), packed
// pages under the program's own scheme, the event loop with its exit event,
// program restart and the services attached to it (single-instance guard,
// link opener, message dialogs).
//
// Threads: Application and Window live on the main thread, where the event
// loop runs. AppHandle is a cheap copy that any thread may hold; its window
// operations are handed to the main loop and never touch the toolkit from
// another thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "common/result.hpp"
#include "platform/shell/ipc_scheme.hpp"
#include "platform/shell/packed_pages.hpp"
#include "platform/shell/state_registry.hpp"

namespace zv::shell {

class Application;
namespace detail {
struct Core;
struct Access;
}

struct ShellConfig {
  // Ties the single-instance guard and names the web view's data folders.
  std::string identifier;
  std::string product_name;
  std::string version;
  std::span<const PackedFile> packed_pages;
  // PNG images of the program's icon in several sizes, for the windows.
  std::span<const PackedFile> icons;
  // Packed pages are served at "{packed_scheme}://{packed_host}{path}". The
  // host is a reserved name (RFC 2606 ".invalid") so that no web address can
  // ever share it.
  std::string packed_scheme = "zentavo";
  std::string packed_host = "app.invalid";
  // The web view's own data (cookies, storage) and caches, each created for
  // the user alone. When data_dir is empty the web view keeps nothing on disk.
  std::filesystem::path web_data_dir;
  std::filesystem::path web_cache_dir;
};

// Run events handed to the application's handler. Ready comes once, before the
// first event is handled; Exit comes once, after the event loop has ended and
// every window is gone, on the main thread.
enum class RunEvent { Ready, Exit };

struct PageLoad {
  enum class Stage { Started, Finished };
  Stage stage;
  std::string url;
};

// A download the page started. destination is the proposed path (the user's
// download folder joined with the name the server suggests, made unique); the
// hook may change it.
struct DownloadRequest {
  std::string url;
  std::filesystem::path destination;
};

struct DownloadDone {
  std::string url;
  std::optional<std::filesystem::path> path;  // the final path, when known
  bool success = false;
};

// A navigation of a window's top-level frame, with what its request says of
// who started it (see the main window's rules).
struct TopNavigation {
  std::string url;
  std::string current_page;  // what the frame shows now; empty before its first page
  std::string referrer;      // the Referer sent; empty when none
  std::string fetch_site;    // Sec-Fetch-Site; empty when absent
  bool user_activated = false;  // Sec-Fetch-User "?1"
};

// Where a window stood: its inner size and the position of its frame, as
// before it was maximised, and whether it was.
struct WindowPlacement {
  int x = 0, y = 0;
  int width = 0, height = 0;
  bool maximized = false;
  friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

struct WindowOptions {
  std::string label;
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool centred = true;
  // Hidden windows are never shown and stay out of the task bar.
  bool visible = true;
  // The address of the first page; Application::packed_url names packed pages.
  std::string first_page;
  // Injected into every page of the top-level frame at document start, before
  // the page's own scripts.
  std::string startup_script;
  // When false, nothing of the shell intercepts files dropped on the window,
  // so drag-and-drop inside the page behaves as in a browser. When true, files
  // dropped from outside are kept from the page.
  bool file_drop_handler = false;

  // Whether a navigation to this address may proceed. It must only decide,
  // without side effects: the web view does not always say whether a
  // navigation is the top-level frame's, so the shell may ask more than once
  // for one navigation and asks for frames inside the page as well.
  std::function<bool(const std::string& url)> allow_navigation;
  // Whether the top-level frame may show this address, asked when its
  // response arrives and again when it commits (pages made from nothing, such
  // as about:blank, have no response). When absent, allow_navigation decides.
  // A page committed against it is left at once for the last page it allowed.
  std::function<bool(const std::string& url)> allow_top_level;
  // Whether a top-level navigation that allow_top_level lets through may go
  // on, given who started it; asked when its response arrives. A refused one
  // is dropped: the window stays, and nothing is opened elsewhere.
  std::function<bool(const TopNavigation&)> allow_top_navigation;
  // Called once for each navigation of the top-level frame that
  // allow_navigation refused (and, where the web view cannot tell frames
  // apart, for a refused frame navigation as well).
  std::function<void(const std::string& url)> on_navigation_refused;
  // The page asked for a new window. The shell never creates one.
  std::function<void(const std::string& url)> on_new_window;
  // Return false to cancel the download.
  std::function<bool(DownloadRequest&)> on_download;
  std::function<void(const DownloadDone&)> on_download_done;
  std::function<void(const PageLoad&)> on_page_load;
  // The top-level frame's page could not be loaded: its server refused, could
  // not be found or could not be reached, or sent no answer within
  // response_timeout (zero: no time-out of the shell's own). The web view's
  // own error page is not shown when the hook answers true: it has taken
  // care of what the window shows instead. Not called for a navigation the
  // rules refused or that was stopped.
  std::function<bool(const std::string& url)> on_load_failed;
  std::chrono::milliseconds response_timeout{0};
  // The window's own keys (window_keys.hpp), which the page then never sees.
  bool window_keys = false;
  // The page's zoom at start (1 is 100%), and the hook told of each change
  // the keys make.
  double zoom = 1.0;
  std::function<void(double zoom)> on_zoom_changed;
  // Where the window stood when it last closed: it opens there again, unless
  // that would be out of reach on today's monitors (then as width, height
  // and centred say). The hook is told where it stands as it closes.
  std::optional<WindowPlacement> placement;
  std::function<void(const WindowPlacement&)> on_closing;
};

// What a page may read of its window.
struct WindowState {
  std::string title;
  int width = 0, height = 0;  // inner size, logical pixels
  int x = 0, y = 0;           // position on the screen
  bool maximized = false, minimized = false, fullscreen = false, focused = false;
};

// A window, used on the main thread (its calls from another thread are
// refused and logged). The application owns it; the pointer stays valid
// until the window is destroyed (closed by the user, by close(), or at
// exit).
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // The current page's address.
  virtual std::string url() const = 0;
  virtual void navigate(std::string_view url) = 0;
  // Runs the script in the top-level frame of the current page; results and
  // script errors are dropped. A script sent before the window's first page
  // has finished loading is kept and run once it has.
  virtual void eval(std::string_view script) = 0;
  // Restores the window from the minimised state, shows it and gives it the
  // keyboard focus, in that order.
  virtual void present() = 0;
  virtual void close() = 0;
  virtual WindowState state() const = 0;
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  // Moves the window with the pointer, as dragging its title bar would.
  virtual void start_dragging() = 0;
};

// Any thread. Copies share one application.
class AppHandle {
 public:
  template <class T>
  bool manage(std::shared_ptr<T> state) const {
    return states().manage(std::move(state));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return states().get<T>();
  }
  StateRegistry& states() const;

  const ShellConfig& config() const;
  // "{scheme}://{host}{path}" for a packed page; path starts with "/".
  std::string packed_url(std::string_view path) const;

  // Whether a window with this label exists right now.
  bool has_window(std::string_view label) const;
  // Window operations handed to the main loop; they do nothing when the
  // window is gone by the time the loop runs them.
  void navigate(std::string label, std::string url) const;
  void eval(std::string label, std::string script) const;
  void present(std::string label) const;
  // Runs the task on the main thread, later, from the event loop. Tasks posted
  // after the loop ended are dropped.
  void run_on_main(std::function<void(Application&)> task) const;
  // The same for a caller that waits for the task: false once the loop has
  // ended and nothing handed over would ever run (a wait on it would only
  // time out); the task is then freed unrun, on the caller's thread.
  [[nodiscard]] bool run_on_main_unless_ended(std::function<void(Application&)> task) const;

  // Ends the event loop: every window is closed, then the Exit event runs.
  void exit() const;
  // The same, and once the Exit event has run a new instance of the program
  // starts (the single-instance guard is released first).
  void restart() const;
  // Lets another instance start while this one still runs (before a restart).
  void release_single_instance() const;

 private:
  friend class Application;
  friend class Builder;
  friend struct detail::Access;
  explicit AppHandle(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::Core> core_;
};

// The running program's side of the shell, used on the main thread: its
// calls from another thread are refused and logged.
class Application {
 public:
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  AppHandle handle() const { return AppHandle(core_); }

  // Creates a window with its web view and starts loading its first page. A
  // label may be used by one window at a time.
  Result<Window*> create_window(WindowOptions options);
  Window* window(std::string_view label);

  // Runs the event loop until it ends, then hands the Exit event to the
  // handler. Returns the program's exit status.
  int run(std::function<void(Application&, RunEvent)> on_event);

 private:
  friend class Builder;
  explicit Application(std::shared_ptr<detail::Core> core);
  std::shared_ptr<detail::Core> core_;
};

// This process found a running instance and handed the launch over to it; it
// should end now with exit status 0.
struct HandedOver {};

class Builder {
 public:
  explicit Builder(ShellConfig config);
  ~Builder();

  // Services, attached in the order called.
  // The single-instance guard: a second launch hands over to this instance,
  // whose handler then runs on the main thread.
  Builder& single_instance(std::function<void(Application&)> on_second_launch);
  // The link opener: clicks on links to http, https, mailto and tel addresses
  // that target a new window, or are made with Ctrl or Shift held, open in the
  // system's default program instead of the web view.
  Builder& link_opener();
  // Message dialogs (platform/shell/dialogs.hpp) may be shown.
  Builder& dialogs();
  // Pages may call the program over the IPC scheme (ipc_scheme.hpp); the
  // bridge script is injected into every frame at document start. Pages'
  // alert, confirm and prompt then show nothing.
  Builder& commands(std::string bridge_script, IpcHandler handler);

  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    handle().manage(std::move(state));
    return *this;
  }
  AppHandle handle() const { return AppHandle(core_); }

  // Runs as soon as build() knows this process is the only instance, before
  // the display is opened: work that can start without a window (a start on
  // a task of its own) overlaps the building of the window. A failure ends
  // build() with its message.
  Builder& first_step(std::function<Status(const AppHandle&)> step);
  // Runs on the main thread once the application is built, before any event.
  Builder& setup(std::function<Status(Application&)> step);
  // The exit steps: each runs once on the main thread, in the order added,
  // after the event loop has ended and every window is gone, before the Exit
  // event (and when build() fails after the first step). Subsystems add the
  // step that ends their work: a request to stop, then a join within a
  // deadline. A step that fails names the work that did not end in time;
  // the failure goes to the error output, and once every step has run the
  // process ends without waiting for that work.
  Builder& exit_step(std::function<Status()> step);
  // A step that cannot fail.
  template <class Step>
    requires std::is_void_v<std::invoke_result_t<Step&>>
  Builder& exit_step(Step step) {
    return exit_step(std::function<Status()>([step = std::move(step)]() mutable -> Status {
      step();
      return {};
    }));
  }

  // Checks the single-instance guard first (a second launch hands over and
  // returns HandedOver), then opens the display, prepares the web view's
  // context and the packed pages, and runs the set-up step.
  Result<std::variant<std::unique_ptr<Application>, HandedOver>> build();

 private:
  Result<std::variant<std::unique_ptr<Application>, HandedOver>> build_after_first_step();

  std::shared_ptr<detail::Core> core_;
  std::function<Status(const AppHandle&)> first_step_;
  std::function<Status(Application&)> setup_;
};

}  // namespace zv::shell
