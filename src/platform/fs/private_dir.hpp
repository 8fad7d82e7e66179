#pragma once
// A new folder only this user can enter, removed with its content when the
// owner goes.

#include <filesystem>
#include <string_view>
#include <utility>

#include "common/result.hpp"

namespace zv::platform {

class PrivateTempDir {
 public:
  // A fresh folder in the system's temporary folder, named from the prefix.
  static Result<PrivateTempDir> create(std::string_view prefix);

  PrivateTempDir(PrivateTempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PrivateTempDir& operator=(PrivateTempDir&&) = delete;
  PrivateTempDir(const PrivateTempDir&) = delete;
  ~PrivateTempDir();

  const std::filesystem::path& path() const { return path_; }
  // Leaves the folder in place: its new owner removes it.
  std::filesystem::path release() { return std::exchange(path_, {}); }

 private:
  explicit PrivateTempDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace zv::platform
