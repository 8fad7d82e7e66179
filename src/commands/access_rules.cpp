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
  if (parsed->scheme() == "http" &&
      (parsed->hostname() == "127.0.0.1" || parsed->hostname() == "localhost"))
    return true;
  if (parsed->scheme() != "https") return false;
  const auto serialised = parsed->origin();
  for (const auto& allowed : rules.https_origins)
    if (origin_of(allowed) == serialised) return true;
  return false;
}

bool call_allowed(const AccessRules& rules, std::string_view window_label, std::string_view origin) {
  return window_label == main_window_label && origin_allowed(rules, origin);
}

}  // namespace zv::commands
