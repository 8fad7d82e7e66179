// Program restart on Windows: once the exit steps have run, the program
// starts again from its own executable as a new process with the same
// environment and working folder, inheriting no handle of this one.

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/os_error_windows.hpp"
#include "platform/shell/core_windows.hpp"

namespace zv::shell::detail {

namespace {

// The program file as named when the process started: a restart after an
// update starts the file now at that path.
const std::wstring started_program = [] {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::wstring();
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}();

}  // namespace

void start_again() {
  if (started_program.empty()) return;
  std::wstring command_line = L"\"" + started_program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(started_program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                      CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "Zentavo could not restart: %s\n", platform::last_windows_error_text().c_str());
    return;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

}  // namespace zv::shell::detail
