#pragma once
// A fresh folder in the system's temporary folder that only this user can
// enter, removed with its contents when its owner goes.

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace zv::platform {

class PrivateTempFolder {
 public:
  // prefix starts the folder's name ("zentavo-setup-", say).
  static Result<PrivateTempFolder> create(std::string_view prefix);
  PrivateTempFolder(PrivateTempFolder&& other) noexcept;
  PrivateTempFolder& operator=(PrivateTempFolder&& other) noexcept;
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
  ~PrivateTempFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateTempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  void remove();
  std::filesystem::path path_;
};

}  // namespace zv::platform
