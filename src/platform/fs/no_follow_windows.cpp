#include "platform/fs/no_follow.hpp"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/fs/access_list_windows.hpp"
#include "platform/os_error.hpp"

namespace zv::platform {

Result<UniqueFd> open_plain_file(const std::filesystem::path& path) {
  // The reparse point itself is opened, never what it points at, and then
  // refused: a plain file has no reparse data.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(last_os_error(path.string() + ": "));
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  if (!known || GetFileType(handle) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    CloseHandle(handle);
    return fail(path.string() + " is not a plain file.");
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return fail(last_os_error(path.string() + ": "));
  }
  return UniqueFd(fd);
}

Result<UniqueFd> create_new_file(const std::filesystem::path& path, unsigned mode) {
  // CREATE_NEW (what _O_EXCL asks for) fails on any name that exists, a
  // link included, so nothing is written through one.
  const int fd = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                          (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD);
  if (fd < 0) return fail(last_os_error(path.string() + ": "));
  return UniqueFd(fd);
}

}  // namespace zv::platform

namespace zv::platform {

std::optional<std::string> others_control_folder(const std::filesystem::path& as_given,
                                                 const std::filesystem::path& real) {
  // Each link or junction on the way as given: the folder it sits in must be
  // the user's alone, or it could be pointed elsewhere later.
  std::filesystem::path walked;
  for (const auto& part : as_given) {
    walked /= part;
    const DWORD attributes = GetFileAttributesW(walked.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
      continue;
    auto parent_alone = folder_is_users_alone(walked.parent_path());
    if (!parent_alone || !*parent_alone)
      return "the link " + walked.string() + " lies in a folder other accounts can change";
  }
  // A volume without access lists (a FAT stick) has no owner to ask.
  wchar_t root[MAX_PATH + 1] = {};
  DWORD flags = 0;
  if (GetVolumePathNameW(real.c_str(), root, MAX_PATH) &&
      GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
      (flags & FILE_PERSISTENT_ACLS) == 0)
    return std::nullopt;
  // The folder's owner and access list: the user's alone (the system and
  // the administrators aside, who reach every file anyway).
  auto alone = folder_is_users_alone(real);
  if (!alone) return "its access list cannot be read (" + std::string(alone.error()) + ")";
  if (!*alone) return "it is not yours alone by its owner and access list";
  return std::nullopt;
}

}  // namespace zv::platform
