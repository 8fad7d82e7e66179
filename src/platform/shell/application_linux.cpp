// The window shell on GTK 3 and WebKitGTK 4.1.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/shell/application.hpp"
#include "platform/shell/core_linux.hpp"

namespace zv::shell {

namespace detail {

void post_to_main(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  // Attaching to the default context is safe from any thread and wakes it.
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

WindowImpl* Core::find_window(std::string_view label) const {
  auto found = windows.find(label);
  return found == windows.end() ? nullptr : found->second.get();
}

void Core::window_destroyed(const std::string& label) {
  {
    std::lock_guard lock(labels_mutex);
    labels.erase(label);
  }
  auto found = windows.find(label);
  if (found == windows.end()) return;
  // The window object may be the caller (its destroy handler); free it later.
  auto window = std::move(found->second);
  windows.erase(found);
  post_to_main([window = std::shared_ptr<WindowImpl>(std::move(window))] {});
  // Closing the last window ends the event loop, as the user expects when
  // the program's one visible window closes.
  if (windows.empty()) quit_loop();
}

void Core::quit_loop() {
  if (loop != nullptr && loop_running) g_main_loop_quit(loop);
}

void Core::close_all_windows() {
  std::vector<WindowImpl*> open;
  for (auto& [label, window] : windows) open.push_back(window.get());
  for (auto* window : open) window->close();
}

}  // namespace detail

using detail::Core;
using detail::GErrorOwner;
using detail::GObjectPtr;
using detail::post_to_main;

// --- AppHandle -------------------------------------------------------------

StateRegistry& AppHandle::states() const { return core_->states; }

const ShellConfig& AppHandle::config() const { return core_->config; }

std::string AppHandle::packed_url(std::string_view path) const {
  std::string url = core_->config.packed_scheme + "://" + core_->config.packed_host;
  if (!path.starts_with('/')) url += '/';
  url += path;
  return url;
}

bool AppHandle::has_window(std::string_view label) const {
  std::lock_guard lock(core_->labels_mutex);
  return core_->labels.contains(label);
}

void AppHandle::navigate(std::string label, std::string url) const {
  post_to_main([core = core_, label = std::move(label), url = std::move(url)] {
    if (auto* window = core->find_window(label)) window->navigate(url);
  });
}

void AppHandle::eval(std::string label, std::string script) const {
  post_to_main([core = core_, label = std::move(label), script = std::move(script)] {
    if (auto* window = core->find_window(label)) window->eval(script);
  });
}

void AppHandle::present(std::string label) const {
  post_to_main([core = core_, label = std::move(label)] {
    if (auto* window = core->find_window(label)) window->present();
  });
}

void AppHandle::run_on_main(std::function<void(Application&)> task) const {
  post_to_main([core = core_, task = std::move(task)] {
    if (core->app != nullptr && !core->exiting) task(*core->app);
  });
}

void AppHandle::exit() const {
  post_to_main([core = core_] {
    core->close_all_windows();
    core->quit_loop();
  });
}

void AppHandle::restart() const {
  post_to_main([core = core_] {
    core->restart_requested = true;
    if (core->guard) core->guard->release();
    core->close_all_windows();
    core->quit_loop();
  });
}

void AppHandle::release_single_instance() const {
  post_to_main([core = core_] {
    if (core->guard) core->guard->release();
  });
}

// --- Application -----------------------------------------------------------

Application::Application(std::shared_ptr<Core> core) : core_(std::move(core)) {
  core_->app = this;
}

Application::~Application() {
  core_->exiting = true;
  core_->close_open_dialogs();
  core_->close_all_windows();
  core_->windows.clear();
  core_->app = nullptr;
  if (core_->loop != nullptr) {
    g_main_loop_unref(core_->loop);
    core_->loop = nullptr;
  }
}

Result<Window*> Application::create_window(WindowOptions options) {
  if (options.label.empty()) return fail("a window needs a label");
  if (core_->find_window(options.label) != nullptr)
    return fail("a window labelled \"" + options.label + "\" already exists");
  auto window = detail::create_window_impl(*core_, std::move(options));
  if (!window) return fail(window.error());
  Window* created = window->get();
  {
    std::lock_guard lock(core_->labels_mutex);
    core_->labels.insert(created->label());
  }
  core_->windows.emplace(created->label(), std::move(*window));
  return created;
}

Window* Application::window(std::string_view label) { return core_->find_window(label); }

namespace {

// The program file as named when the process started. A restart after an
// update starts the file now at that path: /proc/self/exe would name the old
// file, which the update moved aside.
const std::filesystem::path started_program = [] {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error);
}();

// Starts the program again as a new process with the same environment and
// working folder; this process then ends normally.
void start_again() {
  if (started_program.empty()) return;
  std::string program = started_program.string();
  char* argv[] = {program.data(), nullptr};
  GErrorOwner spawn_error;
  // Every descriptor but the standard three is closed in the new process.
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                     spawn_error.out()))
    std::fprintf(stderr, "Zentavo could not restart: %s\n", spawn_error.message());
}

}  // namespace

int Application::run(std::function<void(Application&, RunEvent)> on_event) {
  if (on_event) on_event(*this, RunEvent::Ready);
  // A window may have closed during set-up or the Ready event.
  if (!core_->windows.empty()) {
    core_->loop_running = true;
    g_main_loop_run(core_->loop);
    core_->loop_running = false;
  }
  core_->exiting = true;
  core_->close_open_dialogs();
  core_->close_all_windows();
  // Let the toolkit finish tearing the windows down before the exit steps.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  for (auto& step : core_->exit_steps) step();
  if (on_event) on_event(*this, RunEvent::Exit);
  if (core_->restart_requested) {
    if (core_->guard) core_->guard->release();
    start_again();
  }
  return 0;
}

// --- Builder ---------------------------------------------------------------

Builder::Builder(ShellConfig config) : core_(std::make_shared<Core>(std::move(config))) {}
Builder::~Builder() = default;

Builder& Builder::single_instance(std::function<void(Application&)> on_second_launch) {
  core_->on_second_launch = std::move(on_second_launch);
  if (!core_->on_second_launch) core_->on_second_launch = [](Application&) {};
  return *this;
}

Builder& Builder::link_opener() {
  core_->link_opener = true;
  return *this;
}

Builder& Builder::dialogs() {
  core_->dialogs = true;
  return *this;
}

Builder& Builder::commands(std::string bridge_script, IpcHandler handler) {
  core_->bridge_script = std::move(bridge_script);
  core_->ipc_handler = std::move(handler);
  return *this;
}

Builder& Builder::setup(std::function<Status(Application&)> step) {
  setup_ = std::move(step);
  return *this;
}

Builder& Builder::exit_step(std::function<void()> step) {
  core_->exit_steps.push_back(std::move(step));
  return *this;
}

namespace {

void serve_packed(WebKitURISchemeRequest* request, gpointer data) {
  auto* core = static_cast<Core*>(data);
  const std::string expected_prefix =
      core->config.packed_scheme + "://" + core->config.packed_host + "/";
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string file_path = path != nullptr && path[0] != '\0' ? path : "/";
  if (file_path == "/") file_path = "/index.html";
  const PackedFile* file = uri.starts_with(expected_prefix)
                               ? find_packed(core->config.packed_pages, file_path)
                               : nullptr;
  if (file == nullptr) {
    GError* error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not a packed page", uri.data());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes live in the program's image for its whole life: no copy.
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_data(
      file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(file->bytes.size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(
      response.get(), std::string(packed_content_type(file_path)).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* core = static_cast<Core*>(data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  for (auto& [label, window] : core->windows) {
    if (window->web_view() == view) {
      window->download_started(download);
      return;
    }
  }
}

std::filesystem::path user_folder(const char* base, const char* fallback_in_home) {
  if (base != nullptr && base[0] == '/') return base;
  return std::filesystem::path(g_get_home_dir()) / fallback_in_home;
}

Status create_web_context(Core& core) {
  // The web view's own data (cookies, storage, caches, service workers) in
  // folders of this program, not shared with other WebKitGTK programs.
  auto data_dir = user_folder(g_get_user_data_dir(), ".local/share") / core.config.identifier /
                  "webview";
  auto cache_dir =
      user_folder(g_get_user_cache_dir(), ".cache") / core.config.identifier / "webview";
  std::error_code ignored;
  std::filesystem::create_directories(data_dir, ignored);
  std::filesystem::create_directories(cache_dir, ignored);
  auto data_manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  core.context = GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(data_manager.get()));
  if (!core.context) return fail("the web view could not be prepared");
  WebKitWebContext* context = core.context.get();

  // The pages are from the internet: keep WebKit's web processes in their
  // sandbox. (WebKit itself turns it off, with a warning, where bubblewrap
  // cannot run, such as inside some containers.)
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(data_manager.get()),
      (data_dir / "cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  const char* scheme = core.config.packed_scheme.c_str();
  webkit_web_context_register_uri_scheme(context, scheme, serve_packed, &core, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

  if (core.ipc_handler) {
    // The window of a request is found by its web view, on the main thread.
    register_ipc_scheme(
        context,
        [&core](WebKitWebView* view) -> std::string {
          for (const auto& [label, window] : core.windows)
            if (window && window->web_view() == view) return label;
          return {};
        },
        core.ipc_handler);
  }

  g_signal_connect(context, "download-started", G_CALLBACK(download_started), &core);
  return {};
}

void load_icons(Core& core) {
  for (const auto& icon : core.config.icons) {
    auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    bool ok = gdk_pixbuf_loader_write(loader.get(),
                                      reinterpret_cast<const guchar*>(icon.bytes.data()),
                                      icon.bytes.size(), nullptr) &&
              gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (!ok) continue;
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()))
      core.icons.push_back(GObjectPtr<GdkPixbuf>::share(pixbuf));
  }
}

}  // namespace

Result<std::variant<std::unique_ptr<Application>, HandedOver>> Builder::build() {
  Core& core = *core_;
  // The guard comes first: a second launch hands over before it opens a
  // display or prepares anything else.
  if (core.on_second_launch) {
    auto guard = SingleInstanceGuard::acquire(core.config.identifier);
    if (!guard) return fail(guard.error());
    if (std::holds_alternative<AnotherInstance>(*guard)) return HandedOver{};
    core.guard = std::move(std::get<std::unique_ptr<SingleInstanceGuard>>(*guard));
  }

  g_set_prgname(core.config.identifier.c_str());
  g_set_application_name(core.config.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("the display could not be opened");
  gtk_window_set_default_icon_name(core.config.identifier.c_str());
  load_icons(core);
  if (auto context = create_web_context(core); !context) return fail(context.error());

  core.loop = g_main_loop_new(nullptr, FALSE);
  // A request to end (the session logging out, Ctrl-C in a terminal) closes
  // the windows like the user would, so the exit steps still run and no
  // child program is left behind.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal_number,
        [](gpointer data) -> gboolean {
          AppHandle(static_cast<Core*>(data)->shared_from_this()).exit();
          return G_SOURCE_CONTINUE;
        },
        &core);
  }
  auto app = std::unique_ptr<Application>(new Application(core_));
  if (core.guard) {
    core.guard->listen([weak = std::weak_ptr<Core>(core_)] {
      auto shared = weak.lock();
      if (shared && shared->app != nullptr && !shared->exiting)
        shared->on_second_launch(*shared->app);
    });
  }
  if (setup_) {
    if (auto set_up = setup_(*app); !set_up) return fail(set_up.error());
  }
  return app;
}

}  // namespace zv::shell
