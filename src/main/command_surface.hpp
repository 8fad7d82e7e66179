#pragma once
// The commands pages can call: the table every subsystem adds its commands
// to, the access rules, and the bridge into the window shell.

#include "platform/shell/application.hpp"

namespace zv::app {

// Registers the command table on the builder (the IPC scheme and the bridge
// script in every frame). Call before build().
void attach_commands(shell::Builder& builder);

}  // namespace zv::app
