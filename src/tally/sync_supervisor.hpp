#pragma once
// The supervisor of one sync generation: runs the connector again and again
// until its generation ends, the connector cannot be found, or the connector
// says its settings can no longer be used.

#include <cstdint>
#include <memory>

namespace zv::tally {

class Sync;

// Starts the supervisor's thread and returns.
void start_supervisor(std::shared_ptr<Sync> sync, std::uint64_t generation);

}  // namespace zv::tally
