#pragma once
// Which pages may call the shell's commands. The origin is the one the web
// engine reports for the calling frame, never one the page wrote itself.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zv::commands {

// Which http pages on this computer (127.0.0.1 and localhost) may call.
enum class LoopbackPages {
  // Cloud mode: a loopback page is there only because someone set the start
  // address to it on purpose; any port may call.
  AnyPort,
  // Local mode: any local user can listen on a loopback port, so only the
  // running engine's own origin may call, and none before it is known.
  EngineOnly,
};

struct AccessRules {
  // The origin of the shell's own packed pages, e.g. "zentavo://app.invalid".
  std::string packed_pages_origin;
  // The hosted application's https origins (build settings).
  std::vector<std::string> https_origins;
  // Closed unless said otherwise: rules that were never told the run mode
  // let no loopback page call before the engine is known.
  LoopbackPages loopback = LoopbackPages::EngineOnly;
  // EngineOnly: the engine's origin ("http://127.0.0.1:41234"); empty until
  // the engine answers.
  std::string engine_origin;
};

// The label of the only window whose pages may call commands.
inline constexpr std::string_view main_window_label = "main";

// True for the packed pages, the configured https origins, and the loopback
// http pages the rules let through. Anything that does not parse, or "null",
// is refused.
bool origin_allowed(const AccessRules& rules, std::string_view origin);

bool call_allowed(const AccessRules& rules, std::string_view window_label, std::string_view origin);

// The rules in force, shared between the command bridge (which reads them
// for every call, on the main thread) and the local start (which tells them
// the engine's address from its own thread). Any thread.
class LiveAccessRules {
 public:
  explicit LiveAccessRules(AccessRules rules);

  // A snapshot; later changes do not alter it.
  std::shared_ptr<const AccessRules> current() const;
  // Local mode (as the rules start): loopback pages are refused until
  // engine_started names the engine's address.
  void local_mode();
  // Cloud mode: any loopback port may call (a loopback page is shown only
  // when the start address was set to it on purpose).
  void cloud_mode();
  // The engine answers at this address ("http://127.0.0.1:41234/"); from now
  // on pages of its origin may call. Ignored when it does not parse.
  void engine_started(std::string_view engine_url);
  // The engine stays down for good: its port may be taken by any program of
  // any local user now, so no loopback page may call any more.
  void engine_stopped();

 private:
  // Guards rules_; held only to read or swap the pointer.
  mutable std::mutex mutex_;
  std::shared_ptr<const AccessRules> rules_;
};

}  // namespace zv::commands
