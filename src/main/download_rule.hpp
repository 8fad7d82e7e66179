#pragma once
// The main window's download rule: PDFs go to the document folder
// and open at once; any other download is shown in its folder.

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace zv::app {

// Whether the file's extension is "pdf", in any letter case.
bool has_pdf_extension(const std::filesystem::path& file);

// Map from a download's address to the path it is being saved to. The lock
// is held only for one insert or one removal.
class DownloadRecord {
 public:
  void put(const std::string& address, const std::filesystem::path& destination);
  // Removes the entry and returns its path.
  std::optional<std::filesystem::path> take(const std::string& address);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::filesystem::path> entries_;
};

// What a finished download leads to; the set-up step gives the link opener's
// operations. Failures are theirs to ignore.
struct DownloadEffects {
  std::function<void(const std::filesystem::path&)> open_file;
  std::function<void(const std::filesystem::path&)> show_in_folder;
};

// "Download requested": changes destination for a PDF and records it. The
// document folder (docrender::document_folder) is created with its parents
// when missing; when it cannot be made, or was refused, the destination
// stays as proposed.
void download_requested(DownloadRecord& record, const Result<std::filesystem::path>& documents,
                        const std::string& address, std::filesystem::path& destination);

// "Download finished": forgets the address and, on success, opens a PDF or
// shows any other file in its folder.
void download_finished(DownloadRecord& record, const DownloadEffects& effects,
                       const std::string& address,
                       const std::optional<std::filesystem::path>& final_path, bool success);

}  // namespace zv::app
