// The key is kept in the user's configuration folder rather than beside the
// data it protects: the application-data folder ($XDG_DATA_HOME/<identifier>,
// or wherever ZENTAVO_APP_DATA points) is what a user copies, backs up or
// hands over, and a copy of it alone must reveal no secret. The configuration
// folder is per user, survives reboots (unlike the runtime folder) and is not
// shared between users (unlike the temporary folder).

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "common/build_settings.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/folders.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/os_error.hpp"
#include "platform/protect/sodium_init.hpp"
#include "platform/protect/user_key.hpp"
#include "platform/system_call_linux.hpp"

namespace zv::platform {

namespace {

Error key_error(const std::filesystem::path& file, const Error& why) {
  return why.prefixed("the protection key " + file.string() + " cannot be used: ");
}

Result<ProtectionKey> read_key(int fd, const std::filesystem::path& file) {
  ProtectionKey key{};
  std::byte spare[1];
  auto got = read_full(fd, std::as_writable_bytes(std::span(key)));
  if (!got) return fail(key_error(file, got.error()));
  auto extra = read_full(fd, spare);
  if (!extra) return fail(key_error(file, extra.error()));
  if (*got != key.size() || *extra != 0) {
    sodium_memzero(key.data(), key.size());
    return fail(key_error(file, "it is not a key of " + std::to_string(key.size()) + " bytes"));
  }
  return key;
}

// Writes a fresh key to a private temporary file beside the final one and
// links it into place: link() fails when another process was first, and the
// final name never shows a half-written key.
Status create_key_file(const std::filesystem::path& file) {
  std::string pattern = file.string() + ".new-XXXXXX";
  UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd) return fail(key_error(file, last_os_error()));
  const std::filesystem::path temporary = pattern;
  struct Cleanup {
    const std::filesystem::path& path;
    ~Cleanup() { ::unlink(path.c_str()); }
  } cleanup{temporary};

  ProtectionKey key{};
  randombytes_buf(key.data(), key.size());
  Status written = write_all(fd.get(), std::as_bytes(std::span(key)));
  sodium_memzero(key.data(), key.size());
  if (!written) return fail(key_error(file, written.error()));
  if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0 || ::fsync(fd.get()) != 0)
    return fail(key_error(file, last_os_error()));
  if (::link(temporary.c_str(), file.c_str()) != 0 && errno != EEXIST)
    return fail(key_error(file, last_os_error()));
  // The key's name must reach the disk before anything protected with it
  // does: secrets saved under a key lost to a power cut are lost with it.
  if (auto synced = sync_folder(file.parent_path()); !synced)
    return fail(key_error(file, synced.error()));
  return {};
}

}  // namespace

Result<std::filesystem::path> user_key_file() {
  auto config = user_config_dir();
  if (!config) return fail(config.error());
  return *config / std::string(build::identifier) / "protection.key";
}

Result<ProtectionKey> load_user_key(const std::filesystem::path& file) {
  if (auto ready = ensure_sodium(); !ready) return fail(ready.error());
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(key_error(file, last_os_error()));
  return read_key(fd.get(), file);
}

Result<ProtectionKey> load_or_create_user_key(const std::filesystem::path& file) {
  if (auto ready = ensure_sodium(); !ready) return fail(ready.error());
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno != ENOENT) return fail(key_error(file, last_os_error()));
    std::error_code error;
    std::filesystem::create_directories(file.parent_path().parent_path(), error);
    if (error) return fail(key_error(file, Error(error.value(), error.message())));
    // The key's own folder is private to the user from the moment it exists.
    if (::mkdir(file.parent_path().c_str(), S_IRWXU) == 0) {
      if (auto synced = sync_folder(file.parent_path().parent_path()); !synced)
        return fail(key_error(file, synced.error()));
    } else if (errno != EEXIST) {
      return fail(key_error(file, last_os_error()));
    }
    if (auto created = create_key_file(file); !created) return fail(created.error());
    fd.reset(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(key_error(file, last_os_error()));
  }
  return read_key(fd.get(), file);
}

}  // namespace zv::platform
