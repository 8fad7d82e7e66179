#include "platform/process/process_descriptor_windows.hpp"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "platform/os_error_windows.hpp"

namespace zv::platform {

namespace {

struct Entry {
  HANDLE stand_in;  // the descriptor's own handle (on NUL)
  HANDLE process;
};

// Descriptors are few (a wait's or a left-over server's), and close_fd looks
// here only while there is one.
struct Table {
  std::mutex lock;
  std::unordered_map<int, Entry> entries;
  std::atomic<std::size_t> size{0};
};

Table& table() {
  static Table* shared = new Table;  // outlives every static owner of a descriptor
  return *shared;
}

}  // namespace

Result<UniqueFd> process_descriptor(HANDLE process) {
  if (process == nullptr) return fail("no process to stand for");
  HANDLE stand_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  if (stand_in == INVALID_HANDLE_VALUE) {
    auto error = last_windows_error();
    CloseHandle(process);
    return fail(std::move(error));
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(stand_in), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(stand_in);
    CloseHandle(process);
    return fail("no descriptor for a process");
  }
  Table& shared = table();
  std::lock_guard guard(shared.lock);
  shared.entries[fd] = Entry{stand_in, process};
  shared.size = shared.entries.size();
  return UniqueFd(fd);
}

HANDLE process_handle_of(int fd) noexcept {
  if (fd < 0) return nullptr;
  Table& shared = table();
  if (shared.size.load() == 0) return nullptr;
  std::lock_guard guard(shared.lock);
  const auto found = shared.entries.find(fd);
  if (found == shared.entries.end()) return nullptr;
  // A descriptor closed past close_fd and its number used again is not ours.
  if (reinterpret_cast<HANDLE>(::_get_osfhandle(fd)) != found->second.stand_in) return nullptr;
  return found->second.process;
}

void forget_process_descriptor(int fd) noexcept {
  if (fd < 0) return;
  Table& shared = table();
  if (shared.size.load() == 0) return;
  HANDLE process = nullptr;
  {
    std::lock_guard guard(shared.lock);
    const auto found = shared.entries.find(fd);
    if (found == shared.entries.end()) return;
    process = found->second.process;
    shared.entries.erase(found);
    shared.size = shared.entries.size();
  }
  CloseHandle(process);
}

}  // namespace zv::platform
