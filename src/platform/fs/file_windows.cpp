#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <string>

#include "platform/fs/file.hpp"
#include "platform/os_error.hpp"
#include "platform/os_error_windows.hpp"

// Files and pipes through the C runtime's descriptors (what UniqueFd owns),
// always in binary mode and not inherited by children.

namespace zv::platform {

namespace {

unsigned chunk(std::size_t size) { return static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)); }

}  // namespace

Result<ReadFile> ReadFile::open(const std::filesystem::path& path) {
  int fd = ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return fail(last_os_error());
  return ReadFile(UniqueFd(fd));
}

Result<std::size_t> ReadFile::read(std::span<unsigned char> buffer) {
  int n = ::_read(fd_.get(), buffer.data(), chunk(buffer.size()));
  if (n < 0) return fail(last_os_error());
  return static_cast<std::size_t>(n);
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  auto file = ReadFile::open(path);
  if (!file) return fail(file.error());
  std::string text;
  unsigned char piece[65536];
  for (;;) {
    auto n = file->read(piece);
    if (!n) return fail(n.error());
    if (*n == 0) return text;
    text.append(reinterpret_cast<const char*>(piece), *n);
  }
}

// Windows has no owner/group/other bits: the mode only decides read-only.
Status write_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  UniqueFd fd(::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                       (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD));
  if (!fd) return fail(last_os_error());
  if (auto written = write_all(fd, bytes); !written) return written;
  if (::_close(fd.release()) != 0) return fail(last_os_error());
  return {};
}

// As for write_file, the mode only decides read-only; who may read the file
// is the access list of its folder.
Result<UniqueFd> open_for_output(const std::filesystem::path& path, bool append, unsigned mode) {
  int flags = _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | (append ? _O_APPEND : _O_TRUNC);
  int fd = ::_wopen(path.c_str(), flags, (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD);
  if (fd < 0) return fail(last_os_error());
  return UniqueFd(fd);
}

Result<ReplacedFile> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                       unsigned mode) {
  // A name of this write's own, created exclusively (a file or link planted
  // there is refused): another writer of the same file neither removes nor
  // renames it, so whichever rename comes last puts one whole version in
  // place. The process id and a count make it unique in this process and
  // among others; a name taken anyway is passed over.
  static std::atomic<unsigned long> writes{0};
  std::filesystem::path temporary;
  UniqueFd fd;
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    temporary = path;
    temporary += ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++writes);
    fd = UniqueFd(::_wopen(temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                           (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) return fail(last_os_error(temporary.string() + ": "));
  auto written = write_all(fd, bytes);
  if (written && ::_commit(fd.get()) != 0) written = fail(last_os_error());
  if (written && ::_close(fd.release()) != 0) written = fail(last_os_error());
  // The rename reaches the disk before MoveFileExW returns (write-through),
  // which is what flushing the folder does elsewhere.
  if (written && !MoveFileExW(temporary.c_str(), path.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    written = fail(last_windows_error(path.string() + ": "));
  if (!written) {
    fd.reset();
    DeleteFileW(temporary.c_str());
    return fail(written.error());
  }
  // Earlier versions wrote through one fixed name; a save of theirs cut short
  // left it behind, and no writer uses that name any more.
  std::filesystem::path earlier = path;
  earlier += ".tmp";
  DeleteFileW(earlier.c_str());
  return ReplacedFile{};
}

// Windows has no flush for a folder's entries: renames and new files made
// here are written through (write_file_atomic). Checks that the folder exists.
Status sync_folder(const std::filesystem::path& folder) {
  const DWORD kind = GetFileAttributesW(folder.c_str());
  if (kind == INVALID_FILE_ATTRIBUTES) return fail(last_windows_error(folder.string() + ": "));
  if (!(kind & FILE_ATTRIBUTE_DIRECTORY)) return fail(folder.string() + " is not a folder");
  return {};
}

// Windows has no file without a name: a temporary file of the user's own
// temporary folder, deleted by the system once its last handle closes (also
// when this program is killed) and kept in memory by the cache as long as
// there is room. Never inherited except through a child's explicit list.
Result<UniqueFd> memory_file(std::string_view name, std::string_view content) {
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) return fail(last_windows_error());
  wchar_t unique[MAX_PATH];
  const std::wstring prefix(name.begin(), name.begin() + std::min<std::size_t>(name.size(), 3));
  if (GetTempFileNameW(folder, prefix.c_str(), 0, unique) == 0)
    return fail(last_windows_error());
  // GetTempFileNameW made the file; it is opened again for deletion on close.
  HANDLE handle = CreateFileW(unique, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              TRUNCATE_EXISTING,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    auto why = last_windows_error_text();
    DeleteFileW(unique);
    return fail(why);
  }
  const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (descriptor < 0) {
    CloseHandle(handle);
    return fail(last_os_error());
  }
  UniqueFd fd(descriptor);
  if (auto written = write_all(fd, content); !written) return fail(written.error());
  if (::_lseeki64(fd.get(), 0, SEEK_SET) != 0) return fail(last_os_error());
  return fd;
}

// Moves the descriptor's position to the start (no positioned read here).
Result<std::string> read_all_from_start(const UniqueFd& fd) {
  if (::_lseeki64(fd.get(), 0, SEEK_SET) < 0) return fail(last_os_error());
  return read_all(fd);
}

Result<std::string> read_all(const UniqueFd& fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    int n = ::_read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return out;
    if (n < 0) return fail(last_os_error());
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

Result<std::size_t> read_some(const UniqueFd& fd, std::span<char> buffer) {
  int n = ::_read(fd.get(), buffer.data(), chunk(buffer.size()));
  if (n < 0) return fail(last_os_error());
  return static_cast<std::size_t>(n);
}

Status write_all(const UniqueFd& fd, std::string_view bytes) {
  while (!bytes.empty()) {
    int n = ::_write(fd.get(), bytes.data(), chunk(bytes.size()));
    if (n < 0) return fail(last_os_error());
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace zv::platform
