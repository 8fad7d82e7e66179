/*
 * Looks for a newer release, and downloads, verifies and runs its installer. check lets the first
 * manifest that can be fetched and parsed decide, and its result is what download_and_install
 * expects. That method checks the signed comment before the download and the file's signature
 * after it, and only then runs the installer. Fetching, running and discarding go through
 * platform_, and the stop token is handed to the long steps and tested between them.
 */
#include "updates/release_updater.hpp"

#include "common/text.hpp"
#include "platform/fs/file.hpp"
#include "platform/net/http_fetch.hpp"

namespace zv::updates {

// There are three outcomes: an error, an empty optional when there is nothing newer, or the
// release to offer.
Result<std::optional<Release>> ReleaseUpdater::check(std::stop_token stop) {
  // Without a usable key nothing could be installed: nothing is offered.
  if (auto key = parse_public_key_setting(config_.public_key); !key) return fail(key.error());
  auto current = parse_version(config_.current_version);
  if (!current) return fail("this build's version " + current.error());
  if (config_.manifest_urls.empty()) return fail("no release manifest address is set");

  // The next address only when this one does not answer or answers badly.
  std::string errors;
  for (const auto& url : config_.manifest_urls) {
    if (stop.stop_requested()) return fail(platform::closing_text);
    auto text = platform_.fetch_manifest(url, stop);
    // A failed fetch and a failed parse end up in the same result, so both move on to the next
    // address.
    auto manifest = text ? parse_manifest(*text) : Result<Manifest>(fail(text.error()));
    if (!manifest) {
      errors += (errors.empty() ? "" : "; ") + manifest.error();
      continue;
    }
    // The first good manifest is final: when it names 0.5.78 and this build is 0.5.78, the answer
    // is "nothing newer" and later addresses are not asked. A missing installer for this platform
    // ends the search in the same way.
    if (manifest->version <= *current) return std::optional<Release>();
    auto installer = installer_for(*manifest, config_.platform);
    if (!installer) return fail(installer.error());
    return std::optional<Release>(Release{manifest->version_text, manifest->notes, *installer});
  }
  // Reached only when every address has failed, with their errors joined by "; ".
  return fail(errors);
}

Status ReleaseUpdater::download_and_install(const Release& release, std::stop_token stop,
                                            const ProgressSink& progress) {
  // The key, the signature and what it was made for are checked before
  // anything is downloaded: the global signature covers the trusted
  // comment without the file.
  auto key = parse_public_key_setting(config_.public_key);
  if (!key) return fail(key.error());
  auto signature = parse_signature(release.installer.signature);
  if (!signature) return fail(signature.error());
  if (auto comment = verify_trusted_comment(*key, *signature); !comment) return comment;
  // The release's version comes from the manifest, whose text is not itself checked against a
  // signature, so it is held against the signed comment. This must come after
  // verify_trusted_comment, because check_signed_release reads the comment without proving it.
  if (auto named = check_signed_release(*signature, release.version, config_.platform,
                                        config_.current_version);
      !named)
    return named;

  auto file = platform_.download_installer(
      release.installer.url, stop, [&progress](std::uint64_t received, std::uint64_t total) {
        progress({InstallStage::Downloading, received, total});
      });
  if (!file) return fail(file.error());
  // A file whose signature does not verify never runs and does not stay.
  progress({InstallStage::Verifying});
  if (auto verified = verify_installer(*file, release.installer.signature, config_.public_key);
      !verified) {
    platform_.discard(*file);
    return verified;
  }
  // A stop that arrives during the download or the verification is caught here, so no installer is
  // started while the program is closing.
  if (stop.stop_requested()) {
    platform_.discard(*file);
    return fail(platform::closing_text);
  }
  progress({InstallStage::Installing});
  auto ran = platform_.run_installer(*file, stop);
  // An installer left running at exit still reads its own file (its
  // payload): it stays, in its private folder, for the installer to finish.
  if (ran || !stop.stop_requested()) platform_.discard(*file);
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
  // The file is read chunk by chunk, so with a prehashed signature the installer is never held in
  // memory as a whole.
  return verify(*key, *signature,
                [&reader](std::span<unsigned char> buffer) { return reader->read(buffer); });
}

Status check_signed_release(const Signature& signature, std::string_view release_version,
                            std::string_view platform, std::string_view current_version) {
  std::string_view version_word, platform_word;
  int versions = 0, platforms = 0;
  std::string_view rest = signature.trusted_comment;
  // Takes the comment word by word: "version:0.5.78 platform:linux-x86_64" gives "0.5.78" and
  // "linux-x86_64", and words with other beginnings are passed over.
  while (!(rest = trim(rest)).empty()) {
    const auto end = rest.find_first_of(" \t");
    const std::string_view word = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (word.starts_with("version:")) {
      ++versions;
      version_word = word.substr(8);
    } else if (word.starts_with("platform:")) {
      ++platforms;
      platform_word = word.substr(9);
    }
  }
  // The counts refuse a repeated word as well as a missing one; without them the last of two
  // versions would silently win.
  if (versions != 1 || platforms != 1)
    return fail("the installer's signature does not name one version and one platform");
  auto signed_version = parse_version(version_word);
  auto offered = parse_version(release_version);
  // Versions are compared as parsed values and the platform as exact text. The two tests for a
  // failed parse must stay in front, since the comparison dereferences both results.
  if (!signed_version || !offered || *signed_version != *offered || platform_word != platform)
    return fail("the installer is signed as Zentavo " + std::string(version_word) + " for " +
                std::string(platform_word) + ", not as the release " +
                std::string(release_version) + " for " + std::string(platform));
  auto current = parse_version(current_version);
  if (!current) return fail("this build's version " + current.error());
  // An equal version is refused too, so a properly signed installer can neither repeat the current
  // release nor go back to an older one.
  if (*signed_version <= *current)
    return fail("the installer's version " + std::string(version_word) +
                " is not newer than this Zentavo " + std::string(current_version));
  return {};
}

}  // namespace zv::updates
