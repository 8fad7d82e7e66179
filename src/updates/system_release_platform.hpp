#pragma once
// The updater service's system side: libcurl transfers with bounded waits
// that a stop request ends at once, a private download folder, and the
// installer run as a child process.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/http_fetch.hpp"
#include "updates/release_updater.hpp"

namespace zv::updates {

// The private folder each download of an installer gets in the system's
// temporary folder is named from this.
inline constexpr const char* download_folder_prefix = "zentavo-update";

struct SystemLimits {
  platform::FetchLimits manifest{.max_bytes = 1 << 20};
  platform::FetchLimits installer{.max_bytes = std::uint64_t(4) << 30};
  // The installer copies the whole installation; it gets this long.
  std::chrono::milliseconds installer_run{std::chrono::minutes(15)};
};

// One run of the downloaded installer: its arguments, and whether the
// program waits for it to end (a run that is left running takes over once
// the program has closed).
struct InstallerRun {
  std::vector<std::string> arguments;
  bool wait = true;
};

// How this system's installer replaces the installation in install_dir:
// the runs in order, each started only once the one before succeeded.
std::vector<InstallerRun> installer_runs(const std::filesystem::path& install_dir);

// Removes what earlier updates had to leave of their downloads (an
// installer that was still running when its program ended), beside the
// installer downloaded now.
void forget_earlier_downloads(const std::filesystem::path& installer);

// Whether the last run starts the new release itself once the program has
// closed. Where a running program's folder cannot be replaced (Windows), the
// program then closes without starting again.
bool installer_starts_program();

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
  // The installer a run left running still reads: it stays where it is.
  std::mutex handed_over_mutex_;
  std::filesystem::path handed_over_;
};

}  // namespace zv::updates
