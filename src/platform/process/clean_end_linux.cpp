#include "platform/process/clean_end.hpp"

namespace zv::platform {

Result<bool> ask_to_end_cleanly(ChildProcess& child) {
  // SIGTERM to the child's process group.
  if (auto sent = child.ask_to_end(); !sent) return fail(sent.error());
  return true;
}

}  // namespace zv::platform
