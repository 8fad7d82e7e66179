// The database server on Windows has no rule against an administrator's
// account (mariadbd refuses root only on POSIX systems), so nothing of the
// local runtime's set-up depends on it here.

#include "platform/process/current_process.hpp"

namespace zv::platform {

bool running_as_superuser() { return false; }

}  // namespace zv::platform
