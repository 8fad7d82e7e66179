// Processes this program did not start, on Windows. A handle is opened on the
// process and kept (inside a descriptor that stands for it,
// process_descriptor_windows.hpp), so its id cannot pass to another process
// while the handle is held, and waits on it wake when it ends. Windows tells
// another process's working folder only by reading that process's memory,
// which this program does not do: working_dir() tells nothing, and a left-over
// database server is known by its program file and its command line instead
// (process_identity_windows.hpp).
//
// Windows has no request to end that a program without windows can act on:
// ask_to_end() is a forced end, as it is for a child (child_process_windows.cpp).

#include <windows.h>

#include "platform/os_error_windows.hpp"
#include "platform/process/other_process.hpp"
#include "platform/process/process_descriptor_windows.hpp"
#include "platform/process/stop_wait.hpp"

namespace zv::platform {

Result<OtherProcess> OtherProcess::open(long id) {
  if (id <= 0 || id > 0xFFFFFFFFl) return fail("no such process");
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION,
                               FALSE, static_cast<DWORD>(id));
  if (process == nullptr) return fail(last_windows_error());
  // A process that has ended stays openable while anyone holds a handle.
  if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
    CloseHandle(process);
    return fail("the process has ended");
  }
  auto handle = process_descriptor(process);
  if (!handle) return fail(handle.error());
  return OtherProcess(id, std::move(*handle));
}

std::optional<std::filesystem::path> OtherProcess::working_dir() const { return std::nullopt; }

Status OtherProcess::signal(int) { return force_end(); }

Status OtherProcess::ask_to_end() { return force_end(); }

Status OtherProcess::force_end() {
  HANDLE process = process_handle_of(handle_.get());
  if (process == nullptr) return fail("no such process");
  if (TerminateProcess(process, 1)) return {};
  const DWORD error = GetLastError();
  // Ended meanwhile: that is what was asked.
  if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return {};
  return fail(windows_error(error));
}

bool OtherProcess::wait_for_end(std::chrono::milliseconds limit,
                                const std::stop_token& token) const {
  auto woke = wait_readable(handle_.get(), token, limit);
  if (woke && woke->end == WaitEnd::Ready) return true;
  // A stop and an end can come together: the end counts.
  HANDLE process = process_handle_of(handle_.get());
  return process == nullptr || WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

// No working-folder scan on Windows (see the top of this file).
std::vector<long> processes_working_in(const std::filesystem::path&) { return {}; }

}  // namespace zv::platform
