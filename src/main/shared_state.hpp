#pragma once
// The Tally link's shared states, registered empty before the event loop
// starts and reached by commands and exit steps
// through the window shell's state registry.
//
// Until the Tally link exists they hold nothing but what the start-up needs;
// the Tally link replaces these definitions with its own.

#include <atomic>

namespace zv::app {

// The Tally import in progress, if any.
struct Import {};

// The background Tally sync.
struct Sync {
  // Set during set-up: the local runtime is starting, so the sync waits for
  // the engine's address.
  std::atomic<bool> local_starting{false};
};

}  // namespace zv::app
