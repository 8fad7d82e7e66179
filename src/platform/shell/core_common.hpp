#pragma once
// What the shell's core holds on every platform: the configuration, the
// window labels any thread may read, the attached services and the main
// thread. Each platform's Core (core_linux.hpp, core_windows.hpp) adds its
// toolkit's objects after these. Internal to src/platform/shell.

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/application.hpp"
#include "platform/shell/single_instance.hpp"

namespace zv::shell::detail {

struct CoreCommon {
  explicit CoreCommon(ShellConfig shell_config) : config(std::move(shell_config)) {}

  ShellConfig config;
  StateRegistry states;

  // Window labels, readable from any thread.
  mutable std::mutex labels_mutex;
  std::set<std::string, std::less<>> labels;

  // Attached services (fixed once built).
  bool link_opener = false;
  bool dialogs = false;
  std::string bridge_script;
  IpcHandler ipc_handler;
  std::function<void(Application&)> on_second_launch;
  std::vector<std::function<Status()>> exit_steps;

  // Closed on the main thread once the loop has ended and the windows are
  // torn down: from then on a task handed to the main thread never runs,
  // and a caller that would wait for one is told so
  // (AppHandle::run_on_main_unless_ended).
  std::mutex hand_off_mutex;
  bool hand_off_closed = false;  // guarded by hand_off_mutex
  void close_hand_off() {
    std::lock_guard lock(hand_off_mutex);
    hand_off_closed = true;
  }

  // The thread that built the application and runs its event loop.
  std::thread::id main_thread = std::this_thread::get_id();
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }

  // The rest is main-thread only.
  Application* app = nullptr;
  std::unique_ptr<SingleInstanceGuard> guard;
};

}  // namespace zv::shell::detail
