// The Windows installer (windows/installer/zentavo.nsi). A folder that holds
// a running program cannot be renamed on Windows, so the installer cannot
// swap the installation while this program runs. It runs twice: first,
// while the program waits, it unpacks the new release beside the
// installation (where a full disk or a damaged installer is found and told
// to the owner in the program); then it is left to wait for this process to
// end, swaps the unpacked release in and starts it from the same folder.

#include "platform/fs/file_ops.hpp"
#include "platform/process/current_process.hpp"
#include "platform/wide_text_windows.hpp"
#include "updates/system_release_platform.hpp"

namespace zv::updates {

std::vector<InstallerRun> installer_runs(const std::filesystem::path& install_dir) {
  // The folder travels as an argument of its own: the installer reads it
  // after "/TARGET", quoted or not. UTF-8 whatever the system's code page,
  // as the child's command line is made from UTF-8.
  const std::string target = platform::from_wide(install_dir.native());
  return {
      {.arguments = {"/S", "/STAGE", "/TARGET", target}, .wait = true},
      {.arguments = {"/passive", "/RESTART",
                     "/WAITPID=" + std::to_string(platform::current_process_id()), "/TARGET", target},
       .wait = false},
  };
}

bool installer_starts_program() { return true; }

// The installer that finished the last update ran from its download, which
// no one could remove while it ran: it goes now. A folder still in use
// stays for the next time.
void forget_earlier_downloads(const std::filesystem::path& installer) {
  const auto own = installer.parent_path();
  const std::string prefix = std::string(download_folder_prefix) + "-";
  std::error_code error;
  for (std::filesystem::directory_iterator it(own.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    const auto& path = it->path();
    if (path != own && path.filename().string().starts_with(prefix) && it->is_directory(error))
      (void)platform::remove_tree(path);
  }
}

}  // namespace zv::updates
