#pragma once
// The permissions the configuration declares for the registered commands:
// "allow-" and "deny-" followed by the command name with hyphens for
// underscores. The one capability grants every "allow-" permission.

#include <string>
#include <vector>

#include "commands/command_table.hpp"

namespace zv::commands {

std::vector<std::string> declared_permissions(const CommandTable& table);
std::vector<std::string> granted_permissions(const CommandTable& table);

}  // namespace zv::commands
