#pragma once
// The updater service's system side: libcurl transfers with bounded waits
// that a stop request ends at once, a private download folder, and the
// installer run as a child process.

#include <chrono>
#include <filesystem>

#include "platform/net/http_fetch.hpp"
#include "updates/release_updater.hpp"

namespace zv::updates {

struct SystemLimits {
  platform::FetchLimits manifest{.max_bytes = 1 << 20};
  platform::FetchLimits installer{.max_bytes = std::uint64_t(4) << 30};
  // The installer copies the whole installation; it gets this long.
  std::chrono::milliseconds installer_run{std::chrono::minutes(15)};
};

class SystemReleasePlatform final : public ReleasePlatform {
 public:
  // install_dir: the installation the running program came from, which the
  // installer replaces.
  explicit SystemReleasePlatform(std::filesystem::path install_dir, SystemLimits limits = {});

  Result<std::string> fetch_manifest(const std::string& url, std::stop_token stop) override;
  Result<std::filesystem::path> download_installer(const std::string& url, std::stop_token stop,
                                                   const DownloadProgress& progress) override;
  Status run_installer(const std::filesystem::path& installer, std::stop_token stop) override;
  void discard(const std::filesystem::path& installer) override;
  // The Debian package leaves "installed-by-package" in the installation.
  bool installed_by_package() const override;

 private:
  std::filesystem::path install_dir_;
  SystemLimits limits_;
};

}  // namespace zv::updates
