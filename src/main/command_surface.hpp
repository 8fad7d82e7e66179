#pragma once
// The commands pages can call: the table every subsystem adds its commands
// to, the access rules, and the bridge into the window shell.

#include <memory>

#include "commands/command_table.hpp"
#include "common/result.hpp"
#include "platform/shell/application.hpp"

namespace zv::app {

// Adds the window's own commands (run mode, window state and actions) to the
// table and registers it on the builder (the IPC scheme and the bridge script
// in every frame). Call before build(), after the subsystems added theirs.
// The rules in force come back for the set-up to set the run mode on (they
// start closed: no loopback page calls before the engine is known); a
// registration error is the failure, and the program does not start.
[[nodiscard]] Result<std::shared_ptr<commands::LiveAccessRules>> attach_commands(
    shell::Builder& builder, std::shared_ptr<commands::CommandTable> table);

}  // namespace zv::app
