#pragma once
// The updater service: the manifest from the first of the two addresses that
// answers well, the version compared with the running one, and the installer
// downloaded, checked against the built-in public key and run.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "updates/minisign.hpp"
#include "updates/update_check.hpp"

namespace zv::updates {

struct UpdaterConfig {
  std::vector<std::string> manifest_urls;  // tried in this order
  std::string public_key;                  // Base64 of the two-line key file
  std::string current_version;
  std::string platform;  // the manifest's name for this build
};

// The file the Debian package puts in the installation folder: such a copy
// is updated by the system's package manager, never by itself.
inline constexpr const char* package_marker_name = "installed-by-package";

// Bytes received so far and the download's size (0 while unknown).
using DownloadProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// What the service needs of the system. Each call ends early, with a
// failure, once the stop token is set.
class ReleasePlatform {
 public:
  virtual ~ReleasePlatform() = default;
  virtual Result<std::string> fetch_manifest(const std::string& url, std::stop_token stop) = 0;
  // Downloads to a new file only this user can read, in a folder of its own.
  virtual Result<std::filesystem::path> download_installer(const std::string& url,
                                                           std::stop_token stop,
                                                           const DownloadProgress& progress) = 0;
  // Runs the installer in passive mode over this installation and waits for it.
  virtual Status run_installer(const std::filesystem::path& installer, std::stop_token stop) = 0;
  // Removes a downloaded installer and its folder.
  virtual void discard(const std::filesystem::path& installer) = 0;
  // Whether the installation came from the system's package manager.
  virtual bool installed_by_package() const { return false; }
};

class ReleaseUpdater final : public Updater {
 public:
  ReleaseUpdater(UpdaterConfig config, ReleasePlatform& platform)
      : config_(std::move(config)), platform_(platform) {}

  Result<std::optional<Release>> check(std::stop_token stop) override;
  Status download_and_install(const Release& release, std::stop_token stop,
                              const ProgressSink& progress) override;
  bool updated_by_package_manager() const override { return platform_.installed_by_package(); }

 private:
  UpdaterConfig config_;
  ReleasePlatform& platform_;
};

// Checks the file's Minisign signature (the text of a .minisig file)
// against the key setting.
Status verify_installer(const std::filesystem::path& file, std::string_view signature,
                        std::string_view public_key_setting);

// A signed installer names what it is in its trusted comment, which the
// global signature covers: "version:V platform:P", among other words
// (minisign's own "timestamp:…" and "file:…" may stay). The release steps
// sign with it, so that a signed installer cannot be offered as another
// version (an old one, as a downgrade) or for another platform. Refused
// unless the comment names exactly the release's version and this build's
// platform, and that version is newer than the running one.
Status check_signed_release(const Signature& signature, std::string_view release_version,
                            std::string_view platform, std::string_view current_version);

}  // namespace zv::updates
