#pragma once
// Putting a backup back: a new database folder is made beside the books
// ("database.restore-new") and checked, and only then swapped in, the old
// folder kept as "database.before-restore-{date}". The swap is two renames
// with a note written before them, so that a program killed between them is
// finished (or undone) by the next start: the books are always wholly the
// old or wholly the restored ones.

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "backup/backup_file.hpp"
#include "backup/scratch_server.hpp"
#include "common/result.hpp"

namespace zv::backup {

inline constexpr const char* restore_folder_name = "database.restore-new";

// Where a restore keeps its verified copy of the backup (see verify_backup);
// it goes with the restore folder.
std::filesystem::path verified_copy_path(const std::filesystem::path& local_data);

// Makes "database.restore-new" in local_data from the verified copy of the
// backup, with the same accounts, and checks its row counts against the
// manifest; the server used for it is shut down cleanly before this
// returns. A failure removes the folder (it only ever holds what the backup
// holds) and the copy.
Status build_restored_folder(const std::filesystem::path& mariadb_dir,
                             const std::filesystem::path& local_data, const Accounts& accounts,
                             const std::filesystem::path& backup_file, const Manifest& manifest,
                             const std::stop_token& stop, const Progress& progress = {});

// Swaps the restored folder in; the old one (when there is one) becomes
// "database.before-restore-{stamp}". Returns the kept folder's path.
Result<std::filesystem::path> swap_in_restored(const std::filesystem::path& local_data,
                                               std::int64_t now);

// How many replaced books are kept: the books as they were before the last
// restore and before the one before it, so that a restore that turns out
// wrong can be undone even after a second try. Each is a whole copy of the
// books, so no more.
inline constexpr std::size_t kept_books_limit = 2;

struct KeptBooks {
  std::string name;  // "database.before-restore-{stamp}"
  std::uint64_t bytes = 0;
};
// The kept copies in local_data, newest first, with their sizes.
std::vector<KeptBooks> kept_books(const std::filesystem::path& local_data);
// Removes the kept copies beyond the limit, oldest first. Only once the
// restored books have started: until then the newest may still go back.
void prune_kept_books(const std::filesystem::path& local_data);

// Puts the kept folder back after a restored one would not start; the
// restored folder is removed.
Status undo_swap(const std::filesystem::path& local_data, const std::filesystem::path& kept);

// At start, before the books' server: finishes a swap a kill interrupted,
// and removes a restore folder that was never swapped in.
Status finish_interrupted_restore(const std::filesystem::path& local_data);

}  // namespace zv::backup
