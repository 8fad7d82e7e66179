#pragma once
// Reading and writing whole files and streaming reads, with the operating
// system's error text on failure.

#include <cstddef>
#include <filesystem>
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
// Writes all bytes to a pipe or file.
Status write_all(const UniqueFd& fd, std::string_view bytes);

// Opens a file for writing (created or truncated) for a child's output.
Result<UniqueFd> open_for_output(const std::filesystem::path& path, bool append = false);

}  // namespace zv::platform
