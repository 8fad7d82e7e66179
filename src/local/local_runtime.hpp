#pragma once
// LocalRuntime: the running database server and engine, shared (by
// shared_ptr) between the application's state, the watchdog thread and
// whoever stops the runtime.
//
// Locks: each slot has its own mutex, and the two are never held together.
// engine_slot is taken by the watchdog on every cycle and by the stop;
// database_slot by the stop only. Nothing waits on the network while holding
// either, but the stop does wait for the processes to end while it holds
// the slot it is emptying: that wait is the point of the stop, and it is
// bounded (a grace period, then forced termination).

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "local/engine_launch.hpp"
#include "platform/process/child_process.hpp"

namespace zv::local {

// One process, or none, reachable only while the slot's lock is held.
class ProcessSlot {
 public:
  ProcessSlot() = default;
  explicit ProcessSlot(platform::ChildProcess process) : process_(std::move(process)) {}

  // Runs fn with the slot's content while holding its lock.
  template <class Fn>
  decltype(auto) with(Fn&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<Fn>(fn)(process_);
  }

 private:
  std::mutex mutex_;
  std::optional<platform::ChildProcess> process_;
};

struct LocalRuntime {
  // Only these four fields and database_port are read without a lock: they
  // never change after the handle is built.
  EngineLaunch launch;
  std::filesystem::path mariadb_dir;
  std::string root_password;
  std::string engine_url;
  ProcessSlot database_slot;
  ProcessSlot engine_slot;
  std::uint16_t database_port = 0;
};

}  // namespace zv::local
