/*
 * Finds the user's folders from environment variables, trusting a value only when it is an
 * absolute path. Without one, data, cache and configuration fall back to folders under home, home
 * itself to the user database, and the temporary folder to /tmp; the run-time folder has no
 * fallback.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/fs/folders.hpp"
#include "platform/os_error.hpp"

namespace zv::platform {

const char* const executable_suffix = "";

namespace {
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // XDG folders given as relative paths are invalid and must be ignored.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// $name when it is set to an absolute path, else the home folder joined with
// the fallback.
Result<std::filesystem::path> xdg_folder(const char* name, const char* fallback_in_home) {
  // With XDG_CACHE_HOME unset or set to "cache", and HOME=/home/u, the cache folder becomes
  // /home/u/.cache. Home is looked up only when the variable does not serve.
  if (auto xdg = absolute_env(name)) return *xdg;
  auto home = home_dir();
  if (!home) return fail(home.error());
  return *home / fallback_in_home;
}
}  // namespace

std::optional<std::filesystem::path> executable_dir() {
  std::error_code error;
  // The kernel keeps this link pointing at the running program, so the answer does not depend on
  // the working directory or on how the program was started.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

Result<std::filesystem::path> home_dir() {
  if (auto home = absolute_env("HOME")) return *home;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  // getpwuid_r returns 0 with a null result when the user has no entry, so both are checked. The
  // strings it finds lie in the local buffer; the returned path holds its own copy.
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return std::filesystem::path(found->pw_dir);
  return fail("the home folder of this user could not be found");
}

Result<std::filesystem::path> roaming_data_dir() {
  return xdg_folder("XDG_DATA_HOME", ".local/share");
}

Result<std::filesystem::path> user_cache_dir() { return xdg_folder("XDG_CACHE_HOME", ".cache"); }

Result<std::filesystem::path> user_config_dir() {
  return xdg_folder("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> user_runtime_dir() {
  auto runtime = absolute_env("XDG_RUNTIME_DIR");
  if (!runtime) return std::nullopt;
  struct stat info {};
  if (::stat(runtime->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return runtime;
}

std::filesystem::path temp_dir() {
  if (auto tmp = absolute_env("TMPDIR")) return *tmp;
  return "/tmp";
}

// The mask takes bits away from the requested mode: 0666 becomes 0600 and 0755 becomes 0700.
void keep_new_files_private() { ::umask(S_IRWXG | S_IRWXO); }

}  // namespace zv::platform
