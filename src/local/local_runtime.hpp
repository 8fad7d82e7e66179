#pragma once
// LocalRuntime: the running database server and engine, shared (by
// shared_ptr) between the application's state, the watchdog task and
// whoever stops the runtime.
//
// Locks: each slot has its own lock, and the two are never held together.
// engine_slot is taken by the watchdog when the engine has ended (it waits
// for that outside the lock) and by the stop; database_slot by the stop and
// by the watchdog when the server has ended (it starts the new server outside
// the lock, then puts it in). Nothing waits on the network while holding
// either, but the stop does wait for the processes to end while it holds
// the slot it is emptying: that wait is the point of the stop, and it is
// bounded (a grace period, then forced termination).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/guarded.hpp"
#include "local/engine_launch.hpp"
#include "platform/process/child_process.hpp"

namespace zv::local {

// One process, or none, reachable only while the slot's lock is held:
// with() runs a function on it under the lock.
using ProcessSlot = Guarded<std::optional<platform::ChildProcess>>;

struct LocalRuntime {
  // Fixed once the handle is built, so read without a lock.
  const EngineLaunch launch;
  const std::filesystem::path mariadb_dir;
  const std::string root_password;
  const std::string engine_url;
  ProcessSlot database_slot;
  ProcessSlot engine_slot;
  const std::uint16_t database_port = 0;
  // Where the books' server works (its folder, configuration and log), for
  // the watchdog that starts it again.
  const std::filesystem::path local_data;
};

}  // namespace zv::local
