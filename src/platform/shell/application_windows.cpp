// The application on Windows: building it with the web view environment, the
// message loop and its exit. The Builder's portable steps are in
// application_builder.cpp, the shared core in core_windows.cpp, the handle
// in app_handle.cpp, windows in window_windows.cpp.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <objbase.h>

#include <chrono>
#include <thread>

#include "common/thread_rules.hpp"
#include "platform/fs/private_folder.hpp"
#include "platform/shell/application.hpp"
#include "platform/shell/core_windows.hpp"
#include "platform/shell/drawn_document_windows.hpp"
#include "platform/shell/environment_options_windows.hpp"
#include "platform/wide_text_windows.hpp"

namespace zv::shell {

using detail::Com;
using detail::Core;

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
}

int Application::run(std::function<void(Application&, RunEvent)> on_event) {
  if (auto here = require_main_thread("Application::run"); !here) return 1;
  if (on_event) on_event(*this, RunEvent::Ready);
  if (!core_->windows.empty()) {
    core_->loop_running = true;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    core_->loop_running = false;
  }
  core_->exiting = true;
  core_->close_open_dialogs();
  core_->close_all_windows();
  // From here a worker that would wait for the main thread is told no.
  core_->close_hand_off();
  detail::drop_queued_tasks();
  const bool all_ended = detail::run_exit_steps(*core_);
  if (on_event) on_event(*this, RunEvent::Exit);
  if (core_->restart_requested) {
    if (core_->guard) core_->guard->release();
    detail::start_again();
  }
  const int status = core_->start_failed ? 1 : 0;
  // Work that did not end in time (named above) is not waited for: the
  // process ends now, and the system ends its threads and the job object's
  // children with it.
  if (!all_ended) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

// --- Builder ---------------------------------------------------------------

Builder::Builder(ShellConfig config) : core_(std::make_shared<Core>(std::move(config))) {}

namespace detail {

namespace {

void load_icons(Core& core) {
  // Largest first: the window takes the first for its big icon.
  for (auto it = core.config.icons.rbegin(); it != core.config.icons.rend(); ++it) {
    auto* bytes = reinterpret_cast<PBYTE>(const_cast<char*>(it->bytes.data()));
    HICON icon = CreateIconFromResourceEx(bytes, static_cast<DWORD>(it->bytes.size()), TRUE,
                                          0x00030000, 0, 0, LR_DEFAULTCOLOR);
    if (icon != nullptr) core.icons.push_back(icon);
  }
}

// Pumps the main thread's messages until done() or the deadline.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

// Asks the loader for an environment with the program's data folder and
// schemes; done runs on this thread when the runtime answers.
HRESULT start_environment(Core& core, std::function<void(HRESULT, ICoreWebView2Environment*)> done,
                          std::string& failure) {
  std::optional<std::wstring> data_folder;
  if (!core.config.web_data_dir.empty()) {
    if (auto made = platform::claim_private_folder(core.config.web_data_dir, platform::OpenFolder::Tighten);
        !made) {
      failure = "the web view's data folder could not be made: " + made.error();
      return E_FAIL;
    }
    data_folder = core.config.web_data_dir.wstring();
  }
  auto scheme = platform::to_wide(core.config.packed_scheme);
  auto drawings = platform::to_wide(drawing_scheme);
  if (!scheme || !drawings) {
    failure = !scheme ? scheme.error() : drawings.error();
    return E_INVALIDARG;
  }
  auto options = environment_options(*scheme, *drawings);
  auto completed = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                           IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [done = std::move(done)](HRESULT result, ICoreWebView2Environment* environment) {
        done(result, environment);
        return S_OK;
      });
  const HRESULT started = core.loader.create_environment(
      nullptr, data_folder ? data_folder->c_str() : nullptr, options.get(), completed.get());
  if (FAILED(started)) failure = "the web view could not be started: " + hresult_text(started);
  return started;
}

}  // namespace

Status create_environment(Core& core) {
  bool finished = false;
  HRESULT outcome = E_PENDING;
  std::string failure;
  const HRESULT started = start_environment(
      core,
      [&core, &finished, &outcome](HRESULT result, ICoreWebView2Environment* environment) {
        finished = true;
        outcome = result;
        if (SUCCEEDED(result) && environment != nullptr)
          core.environment = Com<ICoreWebView2Environment>::share(environment);
      },
      failure);
  if (FAILED(started)) return fail(failure);
  // The runtime starts its browser process first; on a slow computer's first
  // start that takes a while.
  if (!pump_until([&finished] { return finished; }, std::chrono::seconds(60)))
    return fail("the web view did not start within a minute");
  if (FAILED(outcome) || !core.environment)
    return fail("the web view could not be started: " + hresult_text(outcome));
  return {};
}

void Core::browser_process_exited(ICoreWebView2Environment* of) {
  // Each web view of the environment reports the same end: one new
  // environment for all of them.
  if (exiting || environment_starting || of == nullptr || of != environment.get()) return;
  if (!environment_restarts.allow(CrashReloads::Clock::now())) {
    for (auto& [label, window] : windows) window->web_view_lost();
    environment.reset();
    std::fprintf(stderr, "Zentavo's web view stopped and could not be started again: "
                         "its browser process ended three times within a minute\n");
    close_all_windows();
    return;
  }
  renew_environment(of);
}

void Core::renew_environment(ICoreWebView2Environment* of) {
  if (exiting || environment_starting || of == nullptr || of != environment.get()) return;
  std::vector<WindowImpl*> lost;
  for (auto& [label, window] : windows) lost.push_back(window.get());
  for (auto* window : lost) {
    window->web_view_lost();
    // A drawing under way has lost its document; it is answered as failed.
    if (!window->options().visible) window->close();
  }
  environment.reset();
  auto give_up = [this](const std::string& why) {
    std::fprintf(stderr, "Zentavo's web view stopped and could not be started again: %s\n", why.c_str());
    close_all_windows();
  };
  environment_starting = true;
  std::string failure;
  const HRESULT started = start_environment(
      *this,
      [core = weak_from_this(), give_up](HRESULT result, ICoreWebView2Environment* made) {
        auto held = core.lock();
        if (!held) return;
        held->environment_starting = false;
        if (held->exiting) return;
        if (FAILED(result) || made == nullptr) {
          give_up(hresult_text(result));
          return;
        }
        held->environment = Com<ICoreWebView2Environment>::share(made);
        std::vector<WindowImpl*> open;
        for (auto& [label, window] : held->windows) open.push_back(window.get());
        for (auto* window : open) window->remake_web_view();
      },
      failure);
  if (FAILED(started)) {
    environment_starting = false;
    give_up(failure);
  }
}

}  // namespace detail

Result<std::variant<std::unique_ptr<Application>, HandedOver>> Builder::build_after_first_step() {
  Core& core = *core_;

  // The web view's objects live on this one thread, a single-threaded apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com)) return fail("COM could not be started: " + detail::hresult_text(com));

  // Without the WebView2 Runtime nothing else starts: the shop owner is told
  // what is missing and where to get it.
  auto loader = detail::load_webview2();
  if (!loader) {
    detail::show_runtime_missing(core.config.product_name, loader.error());
    return fail(loader.error());
  }
  core.loader = *loader;

  detail::load_icons(core);
  if (auto environment = detail::create_environment(core); !environment)
    return fail(environment.error());

  auto app = std::unique_ptr<Application>(new Application(core_));
  // Only now: the environment's wait pumps this thread's messages, and a
  // task handed over before the application exists would find none and be
  // dropped (the window commands' binding to the application among them).
  detail::open_hand_off();
  detail::listen_for_second_launch(core_);
  if (setup_) {
    if (auto set_up = setup_(*app); !set_up) return fail(set_up.error());
  }
  return app;
}

}  // namespace zv::shell
