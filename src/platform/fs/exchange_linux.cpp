#include "platform/fs/exchange.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "platform/fs/file.hpp"
#include "platform/os_error.hpp"

namespace zv::platform {

namespace {
std::filesystem::path parent_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}
}  // namespace

Result<Exchange> exchange_folders(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
    // Older kernels and some file systems (network ones among them) know no
    // swap; the caller then falls back to plain renames.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return Exchange::unsupported;
    return fail(last_os_error());
  }
  const auto first = parent_of(a), second = parent_of(b);
  if (auto synced = sync_folder(first); !synced) return fail(synced.error());
  if (second != first) {
    if (auto synced = sync_folder(second); !synced) return fail(synced.error());
  }
  return Exchange::done;
}

}  // namespace zv::platform
