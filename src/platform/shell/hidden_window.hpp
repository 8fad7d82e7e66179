#pragma once
// Windows the program makes for its own work, which the user never sees.

#include "common/result.hpp"
#include "platform/shell/application.hpp"

namespace zv::shell {

// Main thread. Creates a window that is never shown, stays out of the task
// bar and the pager, and whose pages get no command bridge (nor any other
// injected script; options.startup_script is not used): what it shows is not
// the shop's application and has no business with the commands (the access
// rules refuse it in any case).
Result<Window*> create_hidden_window(Application& app, WindowOptions options);

}  // namespace zv::shell
