#include "updates/release_updater.hpp"

#include "platform/fs/file.hpp"
#include "updates/minisign.hpp"

namespace zv::updates {

Result<std::optional<Release>> ReleaseUpdater::check() {
  // Without a usable key nothing could be installed: nothing is offered.
  if (auto key = parse_public_key_setting(config_.public_key); !key) return fail(key.error());
  auto current = parse_version(config_.current_version);
  if (!current) return fail("this build's version " + current.error());
  if (config_.manifest_urls.empty()) return fail("no release manifest address is set");

  // The next address only when this one does not answer or answers badly.
  std::string errors;
  for (const auto& url : config_.manifest_urls) {
    auto text = platform_.fetch_manifest(url);
    auto manifest = text ? parse_manifest(*text) : Result<Manifest>(fail(text.error()));
    if (!manifest) {
      errors += (errors.empty() ? "" : "; ") + manifest.error();
      continue;
    }
    if (manifest->version <= *current) return std::optional<Release>();
    auto installer = installer_for(*manifest, config_.platform);
    if (!installer) return fail(installer.error());
    return std::optional<Release>(Release{manifest->version_text, manifest->notes, *installer});
  }
  return fail(errors);
}

Status ReleaseUpdater::download_and_install(const Release& release) {
  // The key and the signature are read before anything is downloaded.
  if (auto key = parse_public_key_setting(config_.public_key); !key) return fail(key.error());
  if (auto signature = parse_signature(release.installer.signature); !signature)
    return fail(signature.error());

  auto file = platform_.download_installer(release.installer.url);
  if (!file) return fail(file.error());
  // A file whose signature does not verify never runs and does not stay.
  if (auto verified = verify_installer(*file, release.installer.signature, config_.public_key);
      !verified) {
    platform_.discard(*file);
    return verified;
  }
  auto ran = platform_.run_installer(*file);
  platform_.discard(*file);
  return ran;
}

Status verify_installer(const std::filesystem::path& file, std::string_view signature_text,
                        std::string_view public_key_setting) {
  auto key = parse_public_key_setting(public_key_setting);
  if (!key) return fail(key.error());
  auto signature = parse_signature(signature_text);
  if (!signature) return fail(signature.error());
  auto reader = platform::ReadFile::open(file);
  if (!reader) return fail("the downloaded installer could not be read: " + reader.error());
  return verify(*key, *signature,
                [&reader](std::span<unsigned char> buffer) { return reader->read(buffer); });
}

}  // namespace zv::updates
