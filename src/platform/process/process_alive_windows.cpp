#include <windows.h>

#include <charconv>

#include "platform/process/process_alive.hpp"

namespace zv::platform {

// By process id only: the process must exist and not have ended.
bool process_alive(std::string_view pid_text) {
  unsigned long pid = 0;
  if (pid_text.empty() || pid_text.front() == '+' || pid_text.front() == '-') return false;
  auto [end, error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (error != std::errc() || end != pid_text.data() + pid_text.size() || pid == 0 ||
      pid > 0xFFFFFFFFul)
    return false;
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                               static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;  // another user's
  // A process that has ended stays openable while someone holds a handle.
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

}  // namespace zv::platform
