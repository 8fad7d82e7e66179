/*
 * Builds both lists by walking the table's names in order through one shared helper, so each
 * granted string also appears among the declared ones.
 */
#include "commands/permissions.hpp"

#include <algorithm>

namespace zv::commands {

namespace {
std::string permission(std::string_view prefix, std::string_view command) {
  std::string name(command);
  // Only the local copy changes: "read_file" with the prefix "allow-" gives "allow-read-file".
  std::replace(name.begin(), name.end(), '_', '-');
  return std::string(prefix) + name;
}
}  // namespace

std::vector<std::string> declared_permissions(const CommandTable& table) {
  std::vector<std::string> out;
  for (const auto& name : table.names()) {
    out.push_back(permission("allow-", name));
    out.push_back(permission("deny-", name));
  }
  return out;
}

std::vector<std::string> granted_permissions(const CommandTable& table) {
  std::vector<std::string> out;
  for (const auto& name : table.names()) out.push_back(permission("allow-", name));
  return out;
}

}  // namespace zv::commands
