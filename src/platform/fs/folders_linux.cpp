#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/fs/folders.hpp"

namespace zv::platform {

const char* const executable_suffix = "";

namespace {
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // XDG folders given as relative paths are invalid and must be ignored.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}
}  // namespace

std::optional<std::filesystem::path> executable_dir() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

Result<std::filesystem::path> roaming_data_dir() {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return *xdg;
  std::optional<std::filesystem::path> home = absolute_env("HOME");
  if (!home) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
      home = std::filesystem::path(found->pw_dir);
  }
  if (!home) return fail("the home folder of this user could not be found");
  return *home / ".local" / "share";
}

std::filesystem::path temp_dir() {
  if (auto tmp = absolute_env("TMPDIR")) return *tmp;
  return "/tmp";
}

}  // namespace zv::platform
