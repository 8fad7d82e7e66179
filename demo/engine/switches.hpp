#pragma once
// Behaviours the tests ask of the demo engine through its environment, so
// the shell's supervision can be exercised against a real program.
//
//   ZENTAVO_DEMO_EXIT_CODE=n      exit with code n
//   ZENTAVO_DEMO_CRASH=1          die of SIGABRT (no exit code)
//   ZENTAVO_DEMO_EXIT_AFTER_MS=m  do either after m ms of serving; without
//                                 it, at once, before listening
//   ZENTAVO_DEMO_NO_LISTEN=1      never listen (sleep until killed)
//   ZENTAVO_DEMO_UPGRADE_REPORT=j write j to upgrade-report.json in
//                                 ZENTAVO_DATA_DIR before anything else
//   ZENTAVO_DEMO_SAY=t            write t and a line end to the error output
//                                 before anything else (what an engine that
//                                 fails says about it)

#include <optional>
#include <string>

namespace zv::demo {

struct Switches {
  std::optional<int> exit_code;
  bool crash = false;
  std::optional<int> exit_after_ms;
  bool no_listen = false;
  std::optional<std::string> upgrade_report;
  std::optional<std::string> say;

  static Switches from_environment();
  bool ends_itself() const { return exit_code || crash; }
};

}  // namespace zv::demo
