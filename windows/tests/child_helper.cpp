// A small child program for the Windows process tests. Its first argument
// names what it does:
//   args            writes each argument after "args", as Windows' own parser
//                   (CommandLineToArgvW) reads the command line, in UTF-8,
//                   each followed by a NUL byte
//   exit N          ends with exit code N
//   wait            waits (at most ten minutes) until it is terminated
//   echo            copies standard input to standard output, then writes
//                   "|err" to standard error
//   env NAME        writes the variable's value, or "<unset>"
//   parent OPTION   starts "wait" as its own child through ChildProcess
//                   (OPTION "end_with_parent" or "none"), writes that child's
//                   process id and a newline, then waits like "wait"
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

#include "platform/process/child_process.hpp"

namespace {

void write_out(HANDLE stream, const std::string& bytes) {
  DWORD written = 0;
  WriteFile(stream, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::string utf8(const wchar_t* wide) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string out(length > 0 ? length - 1 : 0, '\0');
  if (length > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), length, nullptr, nullptr);
  return out;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr || count < 2) return 90;
  const std::wstring mode = argv[1];
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (mode == L"args") {
    std::string all;
    for (int i = 2; i < count; ++i) all += utf8(argv[i]) + '\0';
    write_out(out, all);
    return 0;
  }
  if (mode == L"exit" && count == 3) return _wtoi(argv[2]);
  if (mode == L"wait") {
    Sleep(600'000);
    return 0;
  }
  if (mode == L"echo") {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0)
      write_out(out, std::string(buffer, n));
    write_out(GetStdHandle(STD_ERROR_HANDLE), "|err");
    return 0;
  }
  if (mode == L"env" && count == 3) {
    wchar_t value[32767];
    const DWORD length = GetEnvironmentVariableW(argv[2], value, 32767);
    write_out(out, length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND ? "<unset>" : utf8(value));
    return 0;
  }
  if (mode == L"parent" && count == 3) {
    wchar_t own[MAX_PATH];
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    zv::platform::SpawnOptions options;
    options.program = own;
    options.arguments = {"wait"};
    options.end_with_parent = std::wstring(argv[2]) == L"end_with_parent";
    auto child = zv::platform::ChildProcess::spawn(options);
    if (!child) return 92;
    write_out(out, std::to_string(child->id()) + "\n");
    Sleep(600'000);
    return 0;
  }
  return 91;
}
