/*
 * Builds restored books in a folder beside the live ones, swaps them in by renames, and can put
 * the replaced books back. Each swap or undo follows one order: write the note, rename, sync,
 * remove the note, sync, clear the leftovers. The state lives on disk alone: the note and which
 * folders exist tell finish_interrupted_restore how far a killed run came. build_restored_folder
 * must succeed before swap_in_restored, whose returned path is what undo_swap takes.
 */
#include "backup/restore.hpp"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/fs/file.hpp"
#include "platform/fs/file_ops.hpp"
#include "platform/os_error.hpp"

namespace zv::backup {

namespace {

constexpr const char* swap_note_name = "restore-swap.json";

std::filesystem::path books(const std::filesystem::path& local_data) {
  return local_data / "database";
}

// Takes the scratch server's files beside the folder too, the verified copy (sql.gz) among them,
// so it must not run while that copy is still to be loaded.
void remove_restore_folder(const std::filesystem::path& local_data) {
  remove_scratch(local_data / restore_folder_name);
}

Status move_folder(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto moved = platform::rename_file(from, to); !moved)
    return fail(platform::os_error(moved.error().code(), "Zentavo could not move " +
                                                             from.string() + " to " +
                                                             to.string() + ": "));
  return {};
}

}  // namespace

// A sibling of the folder, not a file inside it: local_data/database.restore-new.sql.gz. So
// clearing the folder before a build leaves the copy in place.
std::filesystem::path verified_copy_path(const std::filesystem::path& local_data) {
  return scratch_file(local_data / restore_folder_name, "sql.gz");
}

Status build_restored_folder(const std::filesystem::path& mariadb_dir,
                             const std::filesystem::path& local_data, const Accounts& accounts,
                             const std::filesystem::path& backup_file, const Manifest& manifest,
                             const std::stop_token& stop, const Progress& progress) {
  const auto folder = local_data / restore_folder_name;
  // What a cut-short restore left, but not the verified copy.
  (void)platform::remove_tree(folder);
  // Every failure from here on leaves neither the folder nor the copy, so another try needs a
  // newly verified copy.
  const auto undo = [&](Error why) {
    remove_restore_folder(local_data);
    return fail(std::move(why));
  };
  Status outcome;
  {
    auto server = ScratchServer::create(mariadb_dir, folder, accounts, stop);
    if (!server) return undo(server.error());
    if (auto loaded = server->load(backup_file, manifest, stop, progress); !loaded)
      return undo(loaded.error());
    auto found = server->count_rows(manifest.tables, stop);
    if (!found) return undo(found.error());
    // The first table that differs ends the restore; a table saved with 5 rows and found with 3 is
    // named in the message with both numbers.
    if (auto differs = count_mismatch(manifest.tables, *found))
      return undo("The restored books do not match the backup (" + *differs + ").");
    // The server must have ended before its folder may be renamed into place; one that did not end
    // counts as a failed restore.
    if (auto ended = server->shut_down(); !ended) return undo(ended.error());
  }
  if (stop.stop_requested()) return undo("Zentavo is closing.");
  (void)platform::sync_folder(local_data);
  return {};
}

Result<std::filesystem::path> swap_in_restored(const std::filesystem::path& local_data,
                                               std::int64_t now) {
  const auto kept = local_data / ("database.before-restore-" + stamp(now));
  std::error_code error;
  // Two restores with the same stamp would share one kept name, and the second must not touch the
  // books kept by the first.
  if (std::filesystem::exists(kept, error))
    return fail("A restore was made this very second already.");
  const bool had_books = std::filesystem::exists(books(local_data), error);
  // Only the folder's name is noted, without its path; the next start joins it to local_data
  // again.
  const std::string note =
      nlohmann::json({{"kept", kept.filename().string()}, {"hadBooks", had_books}}).dump() + "\n";
  if (auto written = platform::write_file_atomic(local_data / swap_note_name, note, 0600); !written)
    return fail(written.error());
  // With no books yet there is nothing to keep, and the returned path then names a folder that
  // does not exist. If this rename fails nothing has moved, so the note goes too.
  if (had_books)
    if (auto moved = move_folder(books(local_data), kept); !moved) {
      (void)platform::remove_file(local_data / swap_note_name);
      return fail(moved.error());
    }
  // Between the two renames no "database" folder exists; that gap is what the next start
  // recognises. If this second rename fails, the old books go back under their own name.
  if (auto moved = move_folder(local_data / restore_folder_name, books(local_data)); !moved) {
    if (had_books) (void)move_folder(kept, books(local_data));
    (void)platform::remove_file(local_data / swap_note_name);
    return fail(moved.error());
  }
  (void)platform::sync_folder(local_data);
  (void)platform::remove_file(local_data / swap_note_name);
  (void)platform::sync_folder(local_data);
  remove_restore_folder(local_data);  // the scratch server's files beside it
  return kept;
}

std::vector<KeptBooks> kept_books(const std::filesystem::path& local_data) {
  constexpr std::string_view prefix = "database.before-restore-";
  std::vector<KeptBooks> kept;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(local_data, error)) {
    const std::string name = entry.path().filename().string();
    // is_directory follows links, so links are ruled out separately: a link with a matching name
    // is neither measured nor later pruned.
    if (!name.starts_with(prefix) || !entry.is_directory(error) || entry.is_symlink(error)) continue;
    KeptBooks k{name, 0};
    std::error_code walk_error;
    for (const auto& file : std::filesystem::recursive_directory_iterator(entry.path(), walk_error))
      if (file.is_regular_file(walk_error)) k.bytes += file.file_size(walk_error);
    kept.push_back(std::move(k));
  }
  // The stamp in the name orders them by time.
  std::sort(kept.begin(), kept.end(),
            [](const KeptBooks& a, const KeptBooks& b) { return a.name > b.name; });
  return kept;
}

void prune_kept_books(const std::filesystem::path& local_data) {
  const auto kept = kept_books(local_data);
  // The list is newest first, so with a limit of 2 and four copies, entries 2 and 3, the oldest,
  // are removed.
  for (std::size_t i = kept_books_limit; i < kept.size(); ++i)
    (void)platform::remove_tree(local_data / kept[i].name);
  if (kept.size() > kept_books_limit) (void)platform::sync_folder(local_data);
}

Status undo_swap(const std::filesystem::path& local_data, const std::filesystem::path& kept) {
  std::error_code error;
  if (!std::filesystem::exists(kept, error)) return fail("The replaced books are gone from " + kept.string() + ".");
  // A note first, so that a kill between the renames is finished by the
  // next start: the kept books go back.
  const std::string note =
      nlohmann::json({{"kept", kept.filename().string()}, {"undo", true}}).dump() + "\n";
  if (auto written = platform::write_file_atomic(local_data / swap_note_name, note, 0600); !written)
    return fail(written.error());
  // The restored books are set aside under the restore folder's name, not deleted, so they still
  // exist until the kept ones are back. A failure of either rename leaves the note for the next
  // start to act on.
  if (auto moved = move_folder(books(local_data), local_data / restore_folder_name); !moved)
    return moved;
  if (auto moved = move_folder(kept, books(local_data)); !moved) return moved;
  (void)platform::sync_folder(local_data);
  (void)platform::remove_file(local_data / swap_note_name);
  (void)platform::sync_folder(local_data);
  remove_restore_folder(local_data);
  return {};
}

Status finish_interrupted_restore(const std::filesystem::path& local_data) {
  std::error_code error;
  const auto note_path = local_data / swap_note_name;
  const auto restored = local_data / restore_folder_name;
  auto text = platform::read_text_file(note_path);
  if (!text) {
    // Never swapped in: only a copy of a backup, made again on the next try,
    // or the files a kill left before its folder was made.
    remove_restore_folder(local_data);
    return {};
  }
  // Parsing does not throw: a damaged note gives a value that is no object, so it counts as a swap
  // with no kept name, and the folders alone decide.
  const auto note = nlohmann::json::parse(*text, nullptr, false);
  // In a swap, both folders present means the kill came before the first rename: the old books
  // stay and the restored folder is removed below. Only the restored folder present means it came
  // between the two; only the books present means both renames were done.
  const bool restored_there = std::filesystem::exists(restored, error);
  const bool books_there = std::filesystem::exists(books(local_data), error);
  const bool undoing = note.is_object() && note.contains("undo");
  const std::string kept_name =
      note.is_object() && note.contains("kept") && note["kept"].is_string()
          ? note["kept"].get<std::string>()
          : std::string();
  const auto kept = local_data / kept_name;
  if (undoing) {
    // Killed while the kept books were going back: they go back now. Were
    // they gone, the restored ones are the only books left, and stay.
    if (!books_there) {
      // An empty name must be ruled out first, since kept would then be local_data itself, which
      // exists.
      const auto back = !kept_name.empty() && std::filesystem::exists(kept, error) ? kept
                        : restored_there ? restored
                                         : std::filesystem::path();
      if (!back.empty())
        if (auto moved = move_folder(back, books(local_data)); !moved) return moved;
    }
  } else if (restored_there && !books_there) {
    // Killed between the two renames: the old books are kept already.
    if (auto moved = move_folder(restored, books(local_data)); !moved) return moved;
  }
  // Whichever way it went (the old books stayed, went back, or the restored
  // ones are in): what is left of the restore folder and the scratch
  // server's files beside it go.
  remove_restore_folder(local_data);
  (void)platform::sync_folder(local_data);
  (void)platform::remove_file(note_path);
  (void)platform::sync_folder(local_data);
  return {};
}

}  // namespace zv::backup
