#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/fs/file.hpp"
#include "platform/os_error.hpp"
#include "platform/system_call_linux.hpp"

namespace zv::platform {

Result<ReadFile> ReadFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error());
  return ReadFile(UniqueFd(fd));
}

Result<std::size_t> ReadFile::read(std::span<unsigned char> buffer) {
  const ssize_t n = retry_interrupted([&] { return ::read(fd_.get(), buffer.data(), buffer.size()); });
  if (n < 0) return fail(last_os_error());
  return static_cast<std::size_t>(n);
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
  if (!fd) return fail(last_os_error());
  if (auto written = write_all(fd, bytes); !written) return written;
  if (::close(fd.release()) != 0) return fail(last_os_error());
  return {};
}

Result<UniqueFd> memory_file(std::string_view name, std::string_view content) {
  UniqueFd fd(::memfd_create(std::string(name).c_str(), MFD_CLOEXEC));
  if (!fd) return fail(last_os_error());
  if (auto written = write_all(fd, content); !written) return fail(written.error());
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) return fail(last_os_error());
  return fd;
}

Result<UniqueFd> open_for_output(const std::filesystem::path& path, bool append, unsigned mode) {
  // Never through a link, and never onto anything but a plain file (a pipe
  // planted there would block the open or take the child's output).
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK |
                    (append ? O_APPEND : O_TRUNC);
  UniqueFd fd(::open(path.c_str(), flags, mode));
  if (!fd) {
    if (errno == ELOOP) return fail(path.string() + " is a link, not a file.");
    // A pipe nobody reads.
    if (errno == ENXIO) return fail(path.string() + " is not a plain file.");
    return fail(last_os_error());
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(last_os_error());
  if (!S_ISREG(st.st_mode)) return fail(path.string() + " is not a plain file.");
  if (const int status = ::fcntl(fd.get(), F_GETFL); status >= 0)
    (void)::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
  // A file made earlier with a wider mode is narrowed as well.
  if (::fchmod(fd.get(), mode) != 0) return fail(last_os_error());
  return fd;
}

Status sync_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(last_os_error());
  if (::fsync(fd.get()) != 0) return fail(last_os_error());
  return {};
}

Result<ReplacedFile> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                       unsigned mode) {
  // A name of this write's own, created exclusively (no link planted there is
  // followed): another writer of the same file neither removes nor renames
  // it, so whichever rename comes last puts one whole version in place.
  std::string pattern = path.string() + ".tmp-XXXXXX";
  UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd) return fail(last_os_error());
  const std::filesystem::path temporary = pattern;
  Status written = write_all(fd, bytes);
  if (written && ::fchmod(fd.get(), mode) != 0) written = fail(last_os_error());
  if (written && ::fsync(fd.get()) != 0) written = fail(last_os_error());
  if (written && ::close(fd.release()) != 0) written = fail(last_os_error());
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = fail(last_os_error());
  if (!written) {
    ::unlink(temporary.c_str());
    return fail(written.error());
  }
  // Earlier versions wrote through one fixed name; a save of theirs cut short
  // left it behind, and no writer uses that name any more.
  std::filesystem::path earlier = path;
  earlier += ".tmp";
  ::unlink(earlier.c_str());
  // The new file is in place from here on: a failed flush of the folder is
  // told beside that, never as a failure to save. It is tried twice, as a
  // passing fault of the device may clear.
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  Status flushed = sync_folder(folder);
  if (!flushed) flushed = sync_folder(folder);
  ReplacedFile replaced;
  if (!flushed) replaced.unflushed = flushed.error();
  return replaced;
}

Status create_private_folder_path(const std::filesystem::path& folder) {
  if (folder.empty()) return fail("no folder named");
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  if (errno == ENOENT && folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto parent = create_private_folder_path(folder.parent_path()); !parent) return parent;
    if (::mkdir(folder.c_str(), 0700) == 0) return {};
  }
  if (errno != EEXIST) return fail(last_os_error());
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return fail(last_os_error());
  if (!S_ISDIR(info.st_mode)) return fail(os_error(ENOTDIR));
  if ((info.st_mode & 07777) != 0700 && info.st_uid == ::geteuid() &&
      ::chmod(folder.c_str(), 0700) != 0)
    return fail(last_os_error());
  return {};
}

Result<std::string> read_all(const UniqueFd& fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = retry_interrupted([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (n < 0) return fail(last_os_error());
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

Result<std::size_t> read_some(const UniqueFd& fd, std::span<char> buffer) {
  const ssize_t n = retry_interrupted([&] { return ::read(fd.get(), buffer.data(), buffer.size()); });
  if (n < 0) return fail(last_os_error());
  return static_cast<std::size_t>(n);
}

Result<std::string> read_all_from_start(const UniqueFd& fd) {
  std::string out;
  char buffer[65536];
  for (off_t offset = 0;;) {
    const ssize_t n = retry_interrupted([&] { return ::pread(fd.get(), buffer, sizeof buffer, offset); });
    if (n < 0) return fail(last_os_error());
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
}

Status write_all(const UniqueFd& fd, std::string_view bytes) { return write_all(fd.get(), bytes); }

}  // namespace zv::platform
