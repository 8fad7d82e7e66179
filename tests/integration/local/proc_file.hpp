#pragma once
// Reading the files of /proc in tests: plain reads, since a process may end
// while it is read (a stream would throw then).

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace zv::test {

// What the file held, or nothing.
inline std::string read_proc_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

}  // namespace zv::test
