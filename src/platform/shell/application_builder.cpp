// The Builder's portable steps, the same on every platform: attaching the
// services, the single-instance guard, marking the main thread and the exit
// steps. What opens the display or the web view is each platform's own
// build_after_first_step (application_linux.cpp, application_windows.cpp).

#include "platform/shell/application.hpp"
#if defined(_WIN32)
#include "platform/shell/core_windows.hpp"
#else
#include "platform/shell/core_linux.hpp"
#endif

#include <cstdio>
#include <string>
#include <thread>

#include "common/start_trace.hpp"
#include "common/thread_rules.hpp"

namespace zv::shell {

using detail::Core;

namespace detail {

bool run_exit_steps(Core& core) {
  bool all_ended = true;
  start_mark("exit steps begin");
  for (std::size_t i = 0; i < core.exit_steps.size(); ++i) {
    if (auto ended = core.exit_steps[i](); !ended) {
      all_ended = false;
      std::fprintf(stderr, "zentavo: at exit: %s\n", ended.error().c_str());
    }
    if (start_trace_on()) start_mark("exit step " + std::to_string(i + 1) + " done");
  }
  return all_ended;
}

void listen_for_second_launch(const std::shared_ptr<Core>& core) {
  if (!core->guard) return;
  core->guard->listen([weak = std::weak_ptr<Core>(core)] {
    auto shared = weak.lock();
    if (shared && shared->app != nullptr && !shared->exiting) shared->on_second_launch(*shared->app);
  });
}

}  // namespace detail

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

Builder& Builder::first_step(std::function<Status(const AppHandle&)> step) {
  first_step_ = std::move(step);
  return *this;
}

Builder& Builder::setup(std::function<Status(Application&)> step) {
  setup_ = std::move(step);
  return *this;
}

Builder& Builder::exit_step(std::function<Status()> step) {
  core_->exit_steps.push_back(std::move(step));
  return *this;
}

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
  // The thread that builds the application runs its event loop.
  mark_main_thread();
  core.main_thread = std::this_thread::get_id();
  start_mark("only instance");
  if (first_step_) {
    if (auto first = first_step_(handle()); !first) return fail(first.error());
  }
  // Once the first step has run, a failure ends what it started.
  auto built = build_after_first_step();
  if (!built && first_step_) (void)detail::run_exit_steps(core);
  return built;
}

}  // namespace zv::shell
