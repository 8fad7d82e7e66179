#pragma once
// The commands pages can call: the table every subsystem adds its commands
// to, the access rules, and the bridge into the window shell.

#include <memory>

#include "commands/command_table.hpp"
#include "platform/shell/application.hpp"

namespace zv::app {

// Adds the window's own commands (run mode, window state and actions) to the
// table and registers it on the builder (the IPC scheme and the bridge script
// in every frame). Call before build(), after the subsystems added theirs.
void attach_commands(shell::Builder& builder, std::shared_ptr<commands::CommandTable> table);

}  // namespace zv::app
