#include "updates/system_release_platform.hpp"

#include <thread>

#include "common/text.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/private_dir.hpp"
#include "platform/process/child_process.hpp"

namespace zv::updates {

namespace {

constexpr const char* installer_name = "zentavo-installer";
constexpr const char* installer_log = "installer-output.txt";

// The installer's last line of output, which says why it failed.
std::string last_line(std::string_view text) {
  text = trim(text);
  auto end = text.rfind('\n');
  return std::string(end == std::string_view::npos ? text : text.substr(end + 1));
}

}  // namespace

SystemReleasePlatform::SystemReleasePlatform(std::filesystem::path install_dir,
                                             const std::atomic<bool>& stop, SystemLimits limits)
    : install_dir_(std::move(install_dir)), stop_(stop), limits_(limits) {
  limits_.manifest.stop = &stop_;
  limits_.installer.stop = &stop_;
}

Result<std::string> SystemReleasePlatform::fetch_manifest(const std::string& url) {
  auto body = platform::http_get(url, limits_.manifest);
  if (!body) return fail("the release manifest at " + url + " could not be read: " + body.error());
  return body;
}

Result<std::filesystem::path> SystemReleasePlatform::download_installer(const std::string& url) {
  auto folder = platform::PrivateTempDir::create("zentavo-update");
  if (!folder) return fail(folder.error());
  auto file = folder->path() / installer_name;
  // Executable by this user only; it runs only once its signature verifies.
  if (auto done = platform::http_download(url, file, 0700, limits_.installer); !done)
    return fail("the installer could not be downloaded: " + done.error());
  folder->release();
  return file;
}

Status SystemReleasePlatform::run_installer(const std::filesystem::path& installer) {
  auto log = platform::open_for_output(installer.parent_path() / installer_log);
  if (!log) return fail("the installer could not be started: " + log.error());
  auto child = platform::ChildProcess::spawn({
      .program = installer,
      .arguments = {"--passive", "--target", install_dir_.string()},
      .stdout_to = platform::Output::file(*log),
      .stderr_to = platform::Output::file(*log),
  });
  if (!child) return fail("the installer could not be started: " + child.error());

  // Bounded; at exit the wait ends but the installer is left to finish, as
  // stopping it half-way would do more harm than letting it complete.
  const auto deadline = std::chrono::steady_clock::now() + limits_.installer_run;
  for (;;) {
    auto status = child->try_wait();
    if (!status) return fail("the installer could not be watched: " + status.error());
    if (status->has_value()) {
      if ((*status)->success()) return {};
      auto output = platform::read_text_file(installer.parent_path() / installer_log);
      std::string why = output ? last_line(*output) : "";
      return fail(why.empty() ? "the installer failed" : "the installer failed: " + why);
    }
    if (stop_) return fail("Zentavo is closing");
    if (std::chrono::steady_clock::now() >= deadline) {
      (void)child->terminate();
      (void)child->wait();
      return fail("the installer did not finish in time");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void SystemReleasePlatform::discard(const std::filesystem::path& installer) {
  std::error_code ignored;
  std::filesystem::remove_all(installer.parent_path(), ignored);
}

bool SystemReleasePlatform::installed_by_package() const {
  std::error_code error;
  return !install_dir_.empty() &&
         std::filesystem::exists(install_dir_ / package_marker_name, error);
}

}  // namespace zv::updates
