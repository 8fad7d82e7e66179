#pragma once
// The updater service: the manifest from the first of the two addresses that
// answers well, the version compared with the running one, and the installer
// downloaded, checked against the built-in public key and run.

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"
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

// What the service needs of the system.
class ReleasePlatform {
 public:
  virtual ~ReleasePlatform() = default;
  virtual Result<std::string> fetch_manifest(const std::string& url) = 0;
  // Downloads to a new file only this user can read, in a folder of its own.
  virtual Result<std::filesystem::path> download_installer(const std::string& url) = 0;
  // Runs the installer in passive mode over this installation and waits for it.
  virtual Status run_installer(const std::filesystem::path& installer) = 0;
  // Removes a downloaded installer and its folder.
  virtual void discard(const std::filesystem::path& installer) = 0;
  // Whether the installation came from the system's package manager.
  virtual bool installed_by_package() const { return false; }
};

class ReleaseUpdater final : public Updater {
 public:
  ReleaseUpdater(UpdaterConfig config, ReleasePlatform& platform)
      : config_(std::move(config)), platform_(platform) {}

  Result<std::optional<Release>> check() override;
  Status download_and_install(const Release& release) override;
  bool updated_by_package_manager() const override { return platform_.installed_by_package(); }

 private:
  UpdaterConfig config_;
  ReleasePlatform& platform_;
};

// Checks the file's Minisign signature (the text of a .minisig file)
// against the key setting.
Status verify_installer(const std::filesystem::path& file, std::string_view signature,
                        std::string_view public_key_setting);

}  // namespace zv::updates
