#include "updates/system_release_platform.hpp"

#include "common/text.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/file_ops.hpp"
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

// Waits for the installer to end, at most `limit`, and no longer than a stop
// request: the wait wakes on the installer's end or on the request.
Result<std::optional<platform::ExitStatus>> wait_for_installer(platform::ChildProcess& child,
                                                               std::chrono::milliseconds limit,
                                                               const std::stop_token& stop) {
  if (stop.stop_requested()) return std::optional<platform::ExitStatus>();
  return child.wait_for(limit, stop);
}

}  // namespace

SystemReleasePlatform::SystemReleasePlatform(std::filesystem::path install_dir,
                                             SystemLimits limits)
    : install_dir_(std::move(install_dir)), limits_(limits) {}

Result<std::string> SystemReleasePlatform::fetch_manifest(const std::string& url,
                                                          std::stop_token stop) {
  auto body = platform::http_get(url, limits_.manifest, {.stop = std::move(stop)});
  if (!body) return fail("the release manifest at " + url + " could not be read: " + body.error());
  return body;
}

Result<std::filesystem::path> SystemReleasePlatform::download_installer(
    const std::string& url, std::stop_token stop, const DownloadProgress& progress) {
  auto folder = platform::ScratchFolder::create(download_folder_prefix);
  if (!folder) return fail(folder.error());
  auto file = folder->path() / installer_name;
  // Executable by this user only; it runs only once its signature verifies.
  if (auto done = platform::http_download(url, file, 0700, limits_.installer,
                                          {.stop = std::move(stop), .progress = progress});
      !done)
    return fail("the installer could not be downloaded: " + done.error());
  folder->release();
  return file;
}

Status SystemReleasePlatform::run_installer(const std::filesystem::path& installer,
                                            std::stop_token stop) {
  forget_earlier_downloads(installer);
  for (const auto& run : installer_runs(install_dir_)) {
    // A run that takes over would install and start Zentavo again after the
    // owner closed it.
    if (!run.wait && stop.stop_requested()) return fail(platform::closing_text);
    auto log = platform::open_for_output(installer.parent_path() / installer_log);
    if (!log) return fail("the installer could not be started: " + log.error());
    auto child = platform::ChildProcess::spawn({
        .program = installer,
        .arguments = run.arguments,
        .stdout_to = run.wait ? platform::Output::file(*log) : platform::Output::null(),
        .stderr_to = run.wait ? platform::Output::file(*log) : platform::Output::null(),
    });
    if (!child) return fail("the installer could not be started: " + child.error());
    if (!run.wait) {
      // It takes over from here and reads its own file until it ends.
      std::lock_guard lock(handed_over_mutex_);
      handed_over_ = installer;
      continue;
    }

    // Bounded; at exit the wait ends but the installer is left to finish, as
    // stopping it half-way would do more harm than letting it complete.
    auto status = wait_for_installer(*child, limits_.installer_run, stop);
    if (!status) return fail("the installer could not be watched: " + status.error());
    if (!status->has_value()) {
      if (stop.stop_requested()) return fail(platform::closing_text);
      (void)child->terminate();
      (void)child->wait_for(std::chrono::seconds(5));
      return fail("the installer did not finish in time");
    }
    if ((*status)->success()) continue;
    auto output = platform::read_text_file(installer.parent_path() / installer_log);
    std::string why = output ? last_line(*output) : "";
    return fail(why.empty() ? "the installer failed" : "the installer failed: " + why);
  }
  return {};
}

void SystemReleasePlatform::discard(const std::filesystem::path& installer) {
  {
    std::lock_guard lock(handed_over_mutex_);
    if (installer == handed_over_) return;
  }
  // The installer's own download folder, made by the program.
  (void)platform::remove_tree(installer.parent_path());
}

bool SystemReleasePlatform::installed_by_package() const {
  std::error_code error;
  return !install_dir_.empty() &&
         std::filesystem::exists(install_dir_ / package_marker_name, error);
}

}  // namespace zv::updates
