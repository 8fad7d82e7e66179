/*
 * Collects the demo engine's test switches from ZENTAVO_DEMO_* variables into one Switches value,
 * through two helpers that keep an unset variable apart from a set one.
 */
#include "switches.hpp"

#include <cstdlib>
#include <string_view>

namespace zv::demo {

namespace {
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}
std::optional<int> env_int(const char* name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  char* end = nullptr;
  long number = std::strtol(value->c_str(), &end, 10);
  // Trailing characters void the whole number: "12x" counts as unset, not as 12.
  if (*end != '\0') return std::nullopt;
  return static_cast<int>(number);
}
}  // namespace

Switches Switches::from_environment() {
  Switches s;
  s.exit_code = env_int("ZENTAVO_DEMO_EXIT_CODE");
  // An unset variable compares unequal, and so does "true": only "1" switches it on.
  s.crash = env("ZENTAVO_DEMO_CRASH") == "1";
  s.exit_after_ms = env_int("ZENTAVO_DEMO_EXIT_AFTER_MS");
  s.no_listen = env("ZENTAVO_DEMO_NO_LISTEN") == "1";
  s.upgrade_report = env("ZENTAVO_DEMO_UPGRADE_REPORT");
  s.say = env("ZENTAVO_DEMO_SAY");
  return s;
}

}  // namespace zv::demo
