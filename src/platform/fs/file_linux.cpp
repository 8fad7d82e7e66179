#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/file.hpp"
#include "platform/os_error.hpp"

namespace zv::platform {

Result<ReadFile> ReadFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  return ReadFile(UniqueFd(fd));
}

Result<std::size_t> ReadFile::read(std::span<unsigned char> buffer) {
  for (;;) {
    ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(last_os_error_text());
  }
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  auto file = ReadFile::open(path);
  if (!file) return fail(file.error());
  std::string text;
  unsigned char chunk[65536];
  for (;;) {
    auto n = file->read(chunk);
    if (!n) return fail(n.error());
    if (*n == 0) return text;
    text.append(reinterpret_cast<const char*>(chunk), *n);
  }
}

Status write_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd) return fail(last_os_error_text());
  if (auto written = write_all(fd, bytes); !written) return written;
  if (::close(fd.release()) != 0) return fail(last_os_error_text());
  return {};
}

Result<UniqueFd> memory_file(std::string_view name, std::string_view content) {
  UniqueFd fd(::memfd_create(std::string(name).c_str(), MFD_CLOEXEC));
  if (!fd) return fail(last_os_error_text());
  if (auto written = write_all(fd, content); !written) return fail(written.error());
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) return fail(last_os_error_text());
  return fd;
}

Result<UniqueFd> open_for_output(const std::filesystem::path& path, bool append) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return fail(last_os_error_text());
  return UniqueFd(fd);
}

Result<std::string> read_all(const UniqueFd& fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

Result<std::size_t> read_some(const UniqueFd& fd, std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(last_os_error_text());
  }
}

Status write_all(const UniqueFd& fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace zv::platform
