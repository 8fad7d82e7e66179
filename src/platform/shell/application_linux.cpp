// The application: building it with the display and the web context, the
// event loop and its exit. The Builder's portable steps are in
// application_builder.cpp, the shared core in core_linux.cpp, the handle in
// app_handle_linux.cpp, the web context in web_context_linux.cpp.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include "platform/shell/application.hpp"
#include "platform/shell/core_linux.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "common/start_trace.hpp"
#include "common/thread_rules.hpp"

namespace zv::shell {

using detail::Core;
using detail::GObjectPtr;
using detail::start_again;
using detail::create_web_context;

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
  core_->loop.reset();
}

int Application::run(std::function<void(Application&, RunEvent)> on_event) {
  if (auto here = require_main_thread("Application::run"); !here) return 1;
  if (on_event) on_event(*this, RunEvent::Ready);
  // A window may have closed during set-up or the Ready event.
  if (!core_->windows.empty()) {
    core_->loop_running = true;
    g_main_loop_run(core_->loop.get());
    core_->loop_running = false;
  }
  start_mark("event loop ended");
  core_->exiting = true;
  core_->close_open_dialogs();
  core_->close_all_windows();
  // From here a worker that would wait for the main thread is told no.
  // Let the toolkit finish tearing the windows down before the exit steps;
  // what was handed over before the close runs (or is dropped) now.
  core_->close_hand_off();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  // WebKit's web and network processes end with the web context: released
  // now, they end while the exit steps run instead of after them. No window
  // is made from here on.
  core_->context.reset();
  start_mark("web context released");
  const bool all_ended = detail::run_exit_steps(*core_);
  if (on_event) on_event(*this, RunEvent::Exit);
  if (core_->restart_requested) {
    if (core_->guard) core_->guard->release();
    start_again();
  }
  // Work that did not end in time (named above) is not waited for: the
  // process ends now, and the system ends its threads and, through their
  // parent-death signal, the children they still held.
  if (!all_ended) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

// --- Builder ---------------------------------------------------------------

namespace {

// Whether the computer has a GPU the web view can render with: a DRM render
// node, which WebKit's DMA-BUF renderer needs for hardware buffers.
bool has_render_node() {
  std::error_code error;
  for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

// Without a GPU, WebKit's DMA-BUF renderer composites every frame with GL
// emulated on the processor (Mesa's llvmpipe): each web process first sets
// that up, and the first frame of a page comes a hundred milliseconds or
// more after its load event (measured under Xvfb: 596 ms from exec to the
// first paint, against 369 ms without it). WebKit's other renderer paints
// the same page directly. A choice the user made in the environment stays.
// Called before any thread starts, so changing the environment is safe.
void choose_web_renderer() {
  if (!has_render_node()) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
}

}  // namespace

Builder::Builder(ShellConfig config) : core_(std::make_shared<Core>(std::move(config))) {
  choose_web_renderer();
}

namespace {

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

Result<std::variant<std::unique_ptr<Application>, HandedOver>> Builder::build_after_first_step() {
  Core& core = *core_;

  g_set_prgname(core.config.identifier.c_str());
  g_set_application_name(core.config.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("the display could not be opened");
  start_mark("display open");
  detail::run_exit_steps_if_display_is_lost(core);
  gtk_window_set_default_icon_name(core.config.identifier.c_str());
  load_icons(core);
  if (auto context = create_web_context(core); !context) return fail(context.error());
  start_mark("web context made");

  core.loop.reset(g_main_loop_new(nullptr, FALSE));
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
  detail::listen_for_second_launch(core_);
  if (setup_) {
    if (auto set_up = setup_(*app); !set_up) return fail(set_up.error());
    start_mark("set-up done");
  }
  return app;
}

}  // namespace zv::shell
