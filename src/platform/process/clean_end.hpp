#pragma once
// A request to end on which a child program shuts down cleanly, where the
// platform has one: on Linux SIGTERM, which a database server takes as its
// own clean shutdown (the same its shutdown tool asks for, without a new
// process, a connection and a login). Windows has no request that a
// windowless child can act on (ChildProcess::ask_to_end is a forced end
// there), so a server must be asked through its own tool.

#include "common/result.hpp"
#include "platform/process/child_process.hpp"

namespace zv::platform {

// True when the request was sent; false when the platform has none (nothing
// was done to the child); the failure when it could not be sent (the child
// has ended, for one).
[[nodiscard]] Result<bool> ask_to_end_cleanly(ChildProcess& child);

}  // namespace zv::platform
