#include "commands/access_rules.hpp"

#include "common/url/url.hpp"

namespace zv::commands {

namespace {
// The serialised origin of an address, or empty when it does not parse.
std::string origin_of(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return {};
  auto origin = parsed->origin();
  return origin == "null" ? std::string() : origin;
}

bool loopback_allowed(const AccessRules& rules, const std::string& origin) {
  if (rules.loopback == LoopbackPages::AnyPort) return true;
  return !rules.engine_origin.empty() && origin == origin_of(rules.engine_origin);
}
}  // namespace

bool origin_allowed(const AccessRules& rules, std::string_view origin) {
  if (origin.empty() || origin == "null") return false;
  // Custom schemes have opaque origins in the URL Standard, so the packed
  // pages' origin is compared as the exact text the web engine sends.
  if (!rules.packed_pages_origin.empty() && origin == rules.packed_pages_origin) return true;
  auto parsed = url::parse(origin);
  if (!parsed) return false;
  // An Origin header is scheme, host and port only; anything more is not one.
  if (parsed->href() != parsed->origin() + "/") return false;
  const auto serialised = parsed->origin();
  if (parsed->scheme() == "http" &&
      (parsed->hostname() == "127.0.0.1" || parsed->hostname() == "localhost"))
    return loopback_allowed(rules, serialised);
  if (parsed->scheme() != "https") return false;
  for (const auto& allowed : rules.https_origins)
    if (origin_of(allowed) == serialised) return true;
  return false;
}

bool call_allowed(const AccessRules& rules, std::string_view window_label, std::string_view origin) {
  return window_label == main_window_label && origin_allowed(rules, origin);
}

LiveAccessRules::LiveAccessRules(AccessRules rules)
    : rules_(std::make_shared<const AccessRules>(std::move(rules))) {}

std::shared_ptr<const AccessRules> LiveAccessRules::current() const {
  std::lock_guard lock(mutex_);
  return rules_;
}

void LiveAccessRules::local_mode() {
  std::lock_guard lock(mutex_);
  auto changed = std::make_shared<AccessRules>(*rules_);
  changed->loopback = LoopbackPages::EngineOnly;
  rules_ = std::move(changed);
}

void LiveAccessRules::cloud_mode() {
  std::lock_guard lock(mutex_);
  auto changed = std::make_shared<AccessRules>(*rules_);
  changed->loopback = LoopbackPages::AnyPort;
  rules_ = std::move(changed);
}

void LiveAccessRules::engine_stopped() {
  std::lock_guard lock(mutex_);
  auto changed = std::make_shared<AccessRules>(*rules_);
  changed->engine_origin.clear();
  rules_ = std::move(changed);
}

void LiveAccessRules::engine_started(std::string_view engine_url) {
  auto origin = origin_of(engine_url);
  if (origin.empty()) return;
  std::lock_guard lock(mutex_);
  auto changed = std::make_shared<AccessRules>(*rules_);
  changed->engine_origin = std::move(origin);
  rules_ = std::move(changed);
}

}  // namespace zv::commands
