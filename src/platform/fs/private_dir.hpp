#pragma once
// Scratch space: a new folder of a name of its own that only this user can
// enter, removed with its content when the owner goes (unlike
// user_temp_folder, which is kept and found again by its name).

#include <filesystem>
#include <string_view>
#include <utility>

#include "common/result.hpp"

namespace zv::platform {

class ScratchFolder {
 public:
  // A fresh folder in the system's temporary folder, named from the prefix.
  static Result<ScratchFolder> create(std::string_view prefix);

  ScratchFolder(ScratchFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ScratchFolder(const ScratchFolder&) = delete;
  ~ScratchFolder();

  const std::filesystem::path& path() const { return path_; }
  // Leaves the folder in place: its new owner removes it.
  std::filesystem::path release() { return std::exchange(path_, {}); }

 private:
  explicit ScratchFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace zv::platform
