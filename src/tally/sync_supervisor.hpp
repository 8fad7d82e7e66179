#pragma once
// The supervisor of one sync generation: runs the connector again and again
// until its generation ends, the connector cannot be found, or the connector
// says its settings can no longer be used.

#include <stop_token>

namespace zv::tally {

class Sync;

// Starts the supervisor as a task of the sync's and returns. It ends once
// the generation's stop is requested, or the sync's tasks are stopped.
void start_supervisor(Sync& sync, std::stop_token generation);

}  // namespace zv::tally
