#pragma once
// Reading and writing whole files and streaming reads, with the operating
// system's error text on failure.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/fs/unique_fd.hpp"

namespace zv::platform {

class ReadFile {
 public:
  static Result<ReadFile> open(const std::filesystem::path& path);
  // Reads up to buffer.size() bytes; 0 means the end of the file.
  Result<std::size_t> read(std::span<unsigned char> buffer);

 private:
  explicit ReadFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

Result<std::string> read_text_file(const std::filesystem::path& path);

// Creates or truncates the file and writes the bytes. mode applies when the
// file is created.
Status write_file(const std::filesystem::path& path, std::string_view bytes,
                  unsigned mode = 0644);

// A file that lives only in memory and in the descriptors that refer to it:
// it never touches a disk and is gone once the last descriptor closes, even
// if the program is killed. Holds the content, read position at its start.
Result<UniqueFd> memory_file(std::string_view name, std::string_view content);

// Reads everything from a pipe or file until its end (a pipe's writer closed).
Result<std::string> read_all(const UniqueFd& fd);
// Reads what is there now, up to buffer.size() bytes, waiting for at least
// one; 0 means the end (a pipe's writer closed).
Result<std::size_t> read_some(const UniqueFd& fd, std::span<char> buffer);
// Reads a whole file from its start, whatever its descriptor's position
// (a memory file a child wrote into, say).
Result<std::string> read_all_from_start(const UniqueFd& fd);
// Writes all bytes to a pipe or file.
Status write_all(const UniqueFd& fd, std::string_view bytes);

// Opens a file for writing (created or truncated, or appended to) for a
// child's output; the file is given mode, also when it existed before. A
// link or anything but a plain file at the path is refused, not followed.
Result<UniqueFd> open_for_output(const std::filesystem::path& path, bool append = false,
                                 unsigned mode = 0600);

// A file write_file_atomic put in place. When the folder could not be
// flushed afterwards, the new content is there but a power cut may still
// bring back the old file; unflushed says why, for the caller to tell.
struct ReplacedFile {
  std::optional<Error> unflushed;
  [[nodiscard]] bool flushed() const { return !unflushed; }
};

// Replaces the file so that it is never seen half written, even after a
// crash or a power cut: the bytes go to a sibling of this write's own
// (created exclusively, so a link planted there is never followed and no
// other writer can remove or replace it), are flushed to the disk, the
// sibling is renamed over the file and the folder is flushed. Two writers of
// one file leave one whole version. mode is the new file's. A failure means
// the file is as it was. The fixed ".tmp" sibling earlier versions wrote
// through is cleared when left behind.
Result<ReplacedFile> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                       unsigned mode = 0600);

// Flushes a folder's entries (a rename or a new file in it) to the disk.
Status sync_folder(const std::filesystem::path& folder);

// Creates the folder and its missing parents for this user alone (0700),
// and gives an existing folder that mode too. Unlike claim_private_folder
// (private_folder.hpp) it follows links: this is for folders the user may
// have placed elsewhere on purpose (ZENTAVO_LOCAL_DATA), not for shared ones.
Status create_private_folder_path(const std::filesystem::path& folder);

}  // namespace zv::platform
