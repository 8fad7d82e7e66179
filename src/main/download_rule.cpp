/*
 * Follows a download from request to finish, using its address as the link between the two calls.
 * The request may redirect the file and then records where it goes; the finish takes that record
 * back and acts on the file.
 */
#include "main/download_rule.hpp"

#include "platform/fs/file_ops.hpp"

namespace zv::app {

bool has_pdf_extension(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  // Folds ASCII letters only, whatever the locale: "bill.PDF" matches, while a file named just
  // ".pdf" has no extension.
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension == ".pdf";
}

// A second request for the same address replaces the earlier path.
void DownloadRecord::put(const std::string& address, const std::filesystem::path& destination) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(address, destination);
}

std::optional<std::filesystem::path> DownloadRecord::take(const std::string& address) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(address);
  if (found == entries_.end()) return std::nullopt;
  // Moved out before the erase destroys the entry.
  auto path = std::move(found->second);
  entries_.erase(found);
  return path;
}

std::size_t DownloadRecord::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void download_requested(DownloadRecord& record, const Result<std::filesystem::path>& documents,
                        const std::string& address, std::filesystem::path& destination) {
  if (has_pdf_extension(destination) && documents) {
    if (platform::create_folders(*documents) && destination.has_filename()) {
      // /tmp/bill.pdf becomes bill.pdf in the document folder, and an earlier file of that name is
      // deleted.
      auto moved = *documents / destination.filename();
      (void)platform::remove_file(moved);  // a failure to delete is ignored
      destination = moved;
    }
  }
  // A std::mutex cannot be left unusable by a failed holder, so the record
  // is never skipped.
  record.put(address, destination);
}

void download_finished(DownloadRecord& record, const DownloadEffects& effects,
                       const std::string& address,
                       const std::optional<std::filesystem::path>& final_path, bool success) {
  // Taken before success is looked at, so failed downloads leave no entry behind.
  auto recorded = record.take(address);
  if (!success) return;
  // The reported path wins over the recorded one.
  auto file = final_path ? final_path : recorded;
  if (!file) return;
  if (has_pdf_extension(*file)) {
    if (effects.open_file) effects.open_file(*file);
  } else {
    if (effects.show_in_folder) effects.show_in_folder(*file);
  }
}

}  // namespace zv::app
