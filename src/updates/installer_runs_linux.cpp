// The Linux installer (scripts/make-installer) swaps the installation under
// the running program, which then starts the new release itself.

#include "updates/system_release_platform.hpp"

namespace zv::updates {

std::vector<InstallerRun> installer_runs(const std::filesystem::path& install_dir) {
  return {{.arguments = {"--passive", "--target", install_dir.string()}, .wait = true}};
}

bool installer_starts_program() { return false; }

// Each download is removed once its installer has run.
void forget_earlier_downloads(const std::filesystem::path&) {}

}  // namespace zv::updates
