#pragma once
// What runs of the program killed in the middle of their work left of the
// local runtime's own making, cleared at the next start: never anything of
// the books (the database folders, the secrets, the logs) and never what
// the backups make (they clear their own).

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fs/file_ops.hpp"
#include "platform/process/readiness.hpp"

namespace zv::local {

// The folder the set-up tool's temporary files go to, beside the books so
// that whatever a killed set-up leaves stays in the local-data folder.
inline std::filesystem::path install_scratch_folder(const std::filesystem::path& local_data) {
  return local_data / "database.install-tmp";
}

// Clears, before anything of this start is made: the unfinished temporary
// copies of secrets.env and mariadb.cnf (a replace cut short), the set-up
// tool's temporary folder, and the readiness-notice folders of killed runs
// in the temporary folder.
inline void clear_left_overs(const std::filesystem::path& local_data) {
  // The siblings a replace writes first ("<name>.tmp-XXXXXX"): one left
  // behind was never renamed into place, so it is never the file itself.
  const std::string replaced[] = {"secrets.env.tmp-", "mariadb.cnf.tmp-"};
  std::vector<std::filesystem::path> unfinished;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(local_data, error)) {
    const std::string name = entry.path().filename().string();
    for (const auto& prefix : replaced)
      if (name.starts_with(prefix) && name.size() > prefix.size() &&
          entry.is_regular_file(error) && !entry.is_symlink(error))
        unfinished.push_back(entry.path());
  }
  // Removed as the links or files they are; nothing is followed.
  for (const auto& path : unfinished) (void)platform::remove_file(path);
  (void)platform::remove_tree(install_scratch_folder(local_data));
  platform::clear_abandoned_notices();
}

}  // namespace zv::local

