/*
 * Turns the release manifest's JSON text into a Manifest and picks one platform's installer from
 * it. Parsing is all or nothing: the first missing, mistyped or refused member ends it with an
 * error text. That holds for every platform listed, not just the running one, so a single bad
 * entry rejects the whole manifest. Signatures are only taken over as text here, and their form is
 * not looked at.
 */
#include "updates/manifest.hpp"

#include <nlohmann/json.hpp>

#include "common/url/url.hpp"

namespace zv::updates {

namespace {

using Json = nlohmann::json;

// The caller's "where" is added straight after the member's name, so it brings its own leading
// space, as in: no "url" for linux-x86_64.
Result<std::string> text_member(const Json& object, const char* name, std::string_view where) {
  auto found = object.find(name);
  if (found == object.end())
    return fail("the release manifest has no \"" + std::string(name) + "\"" + std::string(where));
  if (!found->is_string())
    return fail("the release manifest's \"" + std::string(name) + "\"" + std::string(where) +
                " is not text");
  return found->get<std::string>();
}

}  // namespace

bool allowed_update_address(std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed || !parsed->has_host()) return false;
  if (parsed->scheme() == "https") return true;
  // Hosts are compared whole, so a name that merely begins with localhost, such as
  // localhost.example, is refused over http.
  const std::string host = parsed->hostname();
  return parsed->scheme() == "http" &&
         (host == "127.0.0.1" || host == "localhost" || host == "[::1]");
}

Result<Manifest> parse_manifest(std::string_view json) {
  // With exceptions turned off, malformed text gives a discarded value instead of a throw, so it
  // has to be tested before anything else.
  Json root = Json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return fail("the release manifest is not JSON");
  if (!root.is_object()) return fail("the release manifest is not a JSON object");

  Manifest manifest;
  auto version = text_member(root, "version", "");
  if (!version) return fail(version.error());
  auto parsed = parse_version(*version);
  if (!parsed) return fail("the release manifest's version " + parsed.error());
  manifest.version_text = *version;
  manifest.version = *parsed;

  // Missing and null notes both leave the text empty; a value of another type rejects the
  // manifest.
  if (auto notes = root.find("notes"); notes != root.end() && !notes->is_null()) {
    if (!notes->is_string()) return fail("the release manifest's \"notes\" is not text");
    manifest.notes = notes->get<std::string>();
  }

  auto platforms = root.find("platforms");
  if (platforms == root.end()) return fail("the release manifest has no \"platforms\"");
  if (!platforms->is_object()) return fail("the release manifest's \"platforms\" is not an object");
  for (const auto& [name, entry] : platforms->items()) {
    const std::string where = " for " + name;
    if (!entry.is_object())
      return fail("the release manifest's entry for " + name + " is not an object");
    auto address = text_member(entry, "url", where);
    if (!address) return fail(address.error());
    if (!allowed_update_address(*address))
      return fail("the release manifest's installer address for " + name + " is not https");
    auto signature = text_member(entry, "signature", where);
    if (!signature) return fail(signature.error());
    manifest.platforms.emplace(name, Installer{*address, *signature});
  }
  return manifest;
}

Result<Installer> installer_for(const Manifest& manifest, std::string_view platform) {
  auto found = manifest.platforms.find(platform);
  if (found == manifest.platforms.end())
    return fail("the release " + manifest.version_text + " has no installer for " +
                std::string(platform));
  return found->second;
}

}  // namespace zv::updates
