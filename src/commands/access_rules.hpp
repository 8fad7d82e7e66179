#pragma once
// Which pages may call the shell's commands. The origin is the one the web
// engine reports for the calling frame, never one the page wrote itself.

#include <string>
#include <string_view>
#include <vector>

namespace zv::commands {

struct AccessRules {
  // The origin of the shell's own packed pages, e.g. "zentavo://localhost".
  std::string packed_pages_origin;
  // The hosted application's https origins (build settings).
  std::vector<std::string> https_origins;
};

// The label of the only window whose pages may call commands.
inline constexpr std::string_view main_window_label = "main";

// True for the packed pages, the configured https origins, and http on
// 127.0.0.1 or localhost at any port. Anything that does not parse, or
// "null", is refused.
bool origin_allowed(const AccessRules& rules, std::string_view origin);

bool call_allowed(const AccessRules& rules, std::string_view window_label, std::string_view origin);

}  // namespace zv::commands
