#pragma once

#include <string_view>

namespace zv::platform {

// Whether a process with this id (decimal text) runs now. The id must match
// exactly; text that is not a positive decimal number names no process, and a
// process that has ended but was not reaped yet counts as ended.
bool process_alive(std::string_view pid_text);

}  // namespace zv::platform
