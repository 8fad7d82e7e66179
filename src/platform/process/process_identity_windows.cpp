#include "platform/process/process_identity_windows.hpp"

#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <cwctype>
#include <memory>
#include <optional>

#include "platform/os_error_windows.hpp"

// The command line comes from the system (the process information class
// ProcessCommandLineInformation, Windows 8.1 and later) or, where the system
// has no such class, from the process's parameters block. Every question
// needs a right Windows grants on this user's own processes and refuses on
// other users'.

namespace zv::platform {

namespace {

struct CloseHandleDeleter {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using OwnedHandle = std::unique_ptr<void, CloseHandleDeleter>;

Result<OwnedHandle> open_for_query(long id) {
  if (id <= 0) return fail("no such process");
  OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id)));
  if (!process) return fail(last_windows_error());
  return process;
}

std::wstring folded(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

}  // namespace

std::vector<long> processes_named(std::wstring_view file_name) {
  std::vector<long> found;
  OwnedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot || snapshot.get() == INVALID_HANDLE_VALUE) return found;
  const std::wstring wanted = folded(std::wstring(file_name));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (folded(entry.szExeFile) == wanted) found.push_back(static_cast<long>(entry.th32ProcessID));
  }
  return found;
}

Result<std::filesystem::path> process_image(long id) {
  auto process = open_for_query(id);
  if (!process) return fail(process.error());
  std::wstring buffer(32768, L'\0');
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!QueryFullProcessImageNameW(process->get(), 0, buffer.data(), &size))
    return fail(last_windows_error());
  buffer.resize(size);
  return std::filesystem::path(buffer);
}

namespace {

using Query = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

Query query_information() {
  static const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  return query;
}

constexpr LONG invalid_info_class = static_cast<LONG>(0xC0000003);

// The system's own answer (Windows 8.1 and later); nothing where the system
// has no such question, and a failure where it refuses it.
Result<std::optional<std::wstring>> command_line_from_system(long id) {
  auto process = open_for_query(id);
  if (!process) return fail(process.error());
  constexpr ULONG command_line_information = 60;  // ProcessCommandLineInformation
  std::vector<unsigned char> buffer(4096);
  for (int attempt = 0; attempt < 4; ++attempt) {
    ULONG needed = 0;
    const LONG status = query_information()(process->get(), command_line_information,
                                             buffer.data(), static_cast<ULONG>(buffer.size()),
                                             &needed);
    if (status >= 0) {
      const auto* text = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
      return std::optional<std::wstring>(std::wstring(text->Buffer, text->Length / sizeof(wchar_t)));
    }
    if (status == invalid_info_class) return std::optional<std::wstring>();
    // STATUS_INFO_LENGTH_MISMATCH or STATUS_BUFFER_TOO_SMALL: the size it needs.
    if (needed <= buffer.size()) break;
    buffer.resize(needed);
  }
  return fail("the process's command line could not be read");
}

// Where the system has no such question (Windows before 8.1, and Wine): the
// command line the process was started with, from its parameters block,
// read with the right this user has on its own processes. Both programs are
// 64-bit here, so the block's layout is this program's own.
Result<std::wstring> command_line_from_parameters(long id) {
  OwnedHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE,
                                  static_cast<DWORD>(id)));
  if (!process) return fail(last_windows_error());
  PROCESS_BASIC_INFORMATION basic{};
  ULONG size = 0;
  if (query_information()(process.get(), ProcessBasicInformation, &basic, sizeof basic, &size) < 0 ||
      basic.PebBaseAddress == nullptr)
    return fail("the process's command line could not be read");
  auto read = [&](const void* address, void* into, SIZE_T bytes) {
    SIZE_T got = 0;
    return ReadProcessMemory(process.get(), address, into, bytes, &got) && got == bytes;
  };
  PEB block{};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  if (!read(basic.PebBaseAddress, &block, sizeof block) || block.ProcessParameters == nullptr ||
      !read(block.ProcessParameters, &parameters, sizeof parameters))
    return fail("the process's command line could not be read");
  std::wstring line(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
  if (!line.empty() && !read(parameters.CommandLine.Buffer, line.data(), parameters.CommandLine.Length))
    return fail("the process's command line could not be read");
  return line;
}

}  // namespace

Result<std::vector<std::wstring>> process_arguments(long id) {
  if (query_information() == nullptr) return fail("this system does not tell a process's command line");
  auto told = command_line_from_system(id);
  if (!told) return fail(told.error());
  std::wstring line;
  if (*told) {
    line = std::move(**told);
  } else {
    auto read = command_line_from_parameters(id);
    if (!read) return fail(read.error());
    line = std::move(*read);
  }
  int count = 0;
  std::unique_ptr<LPWSTR, decltype(&LocalFree)> argv(CommandLineToArgvW(line.c_str(), &count),
                                                      &LocalFree);
  if (!argv) return fail(last_windows_error());
  std::vector<std::wstring> arguments;
  for (int i = 0; i < count; ++i) arguments.emplace_back(argv.get()[i]);
  return arguments;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto plain = [](const std::filesystem::path& path) {
    std::wstring text = path.lexically_normal().make_preferred().wstring();
    while (text.size() > 3 && text.back() == L'\\') text.pop_back();
    return folded(std::move(text));
  };
  return plain(a) == plain(b);
}

}  // namespace zv::platform
