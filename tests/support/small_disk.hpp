#pragma once
// A file system of a fixed small size over a fresh folder, for tests that run
// out of room on purpose: writes there fail with "No space left on device"
// as on a full disk. Mounting needs root; elsewhere mount() says why and the
// test skips.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "temp_dir.hpp"

namespace zv::test {

class SmallDisk {
 public:
  // A memory-backed file system of this many bytes over `where` (an existing
  // empty folder), or over a fresh folder of its own; the reason as text when
  // it cannot be had.
  static std::unique_ptr<SmallDisk> mount(std::size_t bytes, std::string& why,
                                          std::filesystem::path where = {}) {
    auto disk = std::unique_ptr<SmallDisk>(new SmallDisk());
    if (where.empty()) {
      disk->own_ = std::make_unique<TempDir>();
      where = disk->own_->path();
    }
    disk->path_ = where;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      why = std::string("cannot mount a small file system here: ") + std::strerror(errno);
      return nullptr;
    }
    disk->mounted_ = true;
    return disk;
  }
  ~SmallDisk() {
    // A lazy unmount: a child still holding a file there does not keep the
    // folder mounted.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Gives the file system this many bytes in all, keeping what it holds.
  bool resize(std::size_t bytes) const {
    const std::string options = "size=" + std::to_string(bytes);
    return ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
                   options.c_str()) == 0;
  }

  // Takes every byte left with a file of this name (remove it to make room).
  void fill(std::string_view name) const {
    const auto file = path_ / name;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
  }

 private:
  SmallDisk() = default;
  std::unique_ptr<TempDir> own_;
  std::filesystem::path path_;
  bool mounted_ = false;
};

}  // namespace zv::test
