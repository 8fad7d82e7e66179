#pragma once
// What the installer's tests under Wine share: the releases the build made
// for them (windows/installer/make-test-installers), runs of an installer
// with its output, a case's folders, whole-release comparisons, the
// Start-menu shortcut, and the WebView2 test double's line from a started
// zentavo.exe.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "case_job.hpp"
#include "double_reports.hpp"

namespace zv::install_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

inline const std::string old_version = ZV_TEST_VERSION;
inline const std::string new_version = ZV_TEST_NEWER_VERSION;

inline std::wstring wide(const std::string& text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(size > 0 ? size - 1 : 0, L'\0');
  if (size > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
  return out;
}

inline std::string narrow(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
  return out;
}

inline std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A path as Windows names it (drive and backslashes): the installer splits
// folders at backslashes only.
inline fs::path windows_path(const fs::path& path) {
  std::wstring full(32768, L'\0');
  const DWORD length = GetFullPathNameW(path.wstring().c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  full.resize(length);
  return fs::path(full);
}

inline fs::path releases() { return windows_path(fs::path(ZV_TEST_BINARY_DIR) / "installer-test"); }
inline fs::path setup_exe(const std::string& version) { return releases() / ("Zentavo-Setup-" + version + ".exe"); }
inline fs::path release_tree(const std::string& version) { return releases() / ("tree-" + version); }

// One started program: its process, and its output in a file.
class Started {
 public:
  Started(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& output,
          const std::vector<std::pair<std::string, std::string>>& environment = {}, HANDLE job = nullptr,
          bool suspended = false)
      : output_(output) {
    std::wstring command_line = L"\"" + program.wstring() + L"\"";
    for (const auto& argument : arguments) {
      const bool quote = argument.find(' ') != std::string::npos;
      command_line += quote ? L" \"" + wide(argument) + L"\"" : L" " + wide(argument);
    }
    // Under Wine, a shortcut the installer makes would also become a menu
    // entry of this computer's desktop: Wine's menu builder is left out
    // (a setting of the Wine prefix; Windows has no such key).
    static const bool no_menu_entries = [] {
      return RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\DllOverrides", L"winemenubuilder.exe", REG_SZ, L"",
                             sizeof(wchar_t)) == ERROR_SUCCESS;
    }();
    (void)no_menu_entries;
    for (const auto& [name, value] : environment) SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    fs::create_directories(output.parent_path());
    HANDLE file = CreateFileW(output.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = file;
    startup.hStdError = file;
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessW(program.wstring().c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED, nullptr, nullptr, &startup, &info);
    const DWORD error = GetLastError();
    CloseHandle(file);
    for (const auto& [name, value] : environment) SetEnvironmentVariableW(wide(name).c_str(), nullptr);
    EXPECT_TRUE(started) << "could not start " << program.string() << ": " << error;
    if (!started) return;
    if (job != nullptr) AssignProcessToJobObject(job, info.hProcess);
    if (!suspended) ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    pid_ = info.dwProcessId;
  }
  ~Started() {
    if (process_ != nullptr) {
      if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
      CloseHandle(process_);
    }
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  // The exit code once it has ended, within the limit.
  std::optional<DWORD> wait(std::chrono::milliseconds limit = 120s) {
    if (process_ == nullptr || WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
      return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
  }
  DWORD pid() const { return pid_; }
  // Ends it at once, as a forced termination does.
  void end() {
    if (process_ != nullptr) {
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, 30000);
    }
  }
  std::string output() const { return read_text(output_); }
  // The installer's last line says why it failed.
  std::string last_line() const {
    std::string text = output();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const auto end = text.find_last_of('\n');
    return end == std::string::npos ? text : text.substr(end + 1);
  }

 private:
  fs::path output_;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

// An installer run to its end: its exit code (nothing when it did not end
// in two minutes) and its output.
struct Run {
  std::optional<DWORD> code;
  std::string output;
  std::string last_line;
};

inline Run run_setup(const fs::path& setup, const std::vector<std::string>& arguments, const fs::path& output) {
  Started run(setup, arguments, output);
  auto code = run.wait();
  return {code, run.output(), run.last_line()};
}

// A case's folder: the installation's parent ("Programs") and the data.
class CaseFolder {
 public:
  explicit CaseFolder(const std::string& name) {
    root_ = windows_path(fs::path(ZV_TEST_BINARY_DIR) / "install-tests" / name);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    fs::create_directories(root_ / "Programs");
  }
  const fs::path& root() const { return root_; }
  fs::path programs() const { return root_ / "Programs"; }
  fs::path target() const { return programs() / "Zentavo"; }
  fs::path previous() const { return programs() / "Zentavo.previous"; }
  fs::path app_data() const { return root_ / "app-data"; }
  fs::path log(const std::string& name) const { return root_ / "logs" / (name + ".txt"); }

  // Names in Programs other than the installation and its previous one.
  std::vector<std::string> left_beside() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(programs())) {
      const auto name = entry.path().filename().string();
      if (name != "Zentavo" && name != "Zentavo.previous") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path root_;
};

// Every file below the folder with its bytes, by relative name.
inline std::map<std::string, std::string> files_of(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_regular_file()) files[fs::relative(it->path(), folder).generic_string()] = read_text(it->path());
  }
  return files;
}

// "old", "new" or "mixed": what the installation folder holds, compared
// byte for byte with the two releases' trees (beside the uninstaller each
// installation gets); "absent" when there is none.
inline std::string which_release(const fs::path& installation) {
  if (!fs::exists(installation)) return "absent";
  auto files = files_of(installation);
  files.erase("uninstall.exe");
  if (files == files_of(release_tree(old_version))) return "old";
  if (files == files_of(release_tree(new_version))) return "new";
  return "mixed";
}

// The Start-menu shortcut of the current user, and the program it starts.
inline fs::path start_menu_shortcut() {
  PWSTR folder = nullptr;
  fs::path path;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Programs, 0, nullptr, &folder))) path = fs::path(folder) / "Zentavo.lnk";
  CoTaskMemFree(folder);
  return path;
}

inline fs::path shortcut_target(const fs::path& shortcut) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  fs::path target;
  IShellLinkW* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      wchar_t path[MAX_PATH] = {};
      if (SUCCEEDED(file->Load(shortcut.wstring().c_str(), STGM_READ)) &&
          SUCCEEDED(link->GetPath(path, MAX_PATH, nullptr, 0)))
        target = path;
      file->Release();
    }
    link->Release();
  }
  return target;
}

// The image paths of the running processes of that file name.
inline std::vector<fs::path> running_programs(const std::wstring& name) {
  std::vector<fs::path> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, name.c_str()) != 0) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (QueryFullProcessImageNameW(process, 0, path, &size)) found.emplace_back(path);
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return found;
}

// A visible top-level window of a process: its class and its controls' texts.
struct Window {
  HWND hwnd;
  std::wstring class_name;
  std::string text;
};

inline std::vector<Window> visible_windows(DWORD pid) {
  struct Search {
    DWORD pid;
    std::vector<Window> found;
  } search{pid, {}};
  EnumWindows(
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        if (owner != s->pid || !IsWindowVisible(hwnd)) return TRUE;
        Window window{hwnd, std::wstring(64, L'\0'), ""};
        window.class_name.resize(static_cast<std::size_t>(GetClassNameW(hwnd, window.class_name.data(), 64)));
        EnumChildWindows(
            hwnd,
            [](HWND child, LPARAM into) -> BOOL {
              wchar_t line[512] = {};
              GetWindowTextW(child, line, 512);
              *reinterpret_cast<std::string*>(into) += narrow(line) + "\n";
              return TRUE;
            },
            reinterpret_cast<LPARAM>(&window.text));
        s->found.push_back(std::move(window));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Looks every 100 ms, at most the limit (other processes' files and windows
// send this test no event).
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    Sleep(100);
  }
  return condition();
}

using double_test::listen_on_loopback;

// The WebView2 test double's reports from the zentavo.exe processes started
// with this line's port: each new program connects anew.
class DoubleLine {
 public:
  DoubleLine() : listener_(listen_on_loopback(port_)) {}
  ~DoubleLine() {
    reports_.close();
    closesocket(listener_);
  }
  DoubleLine(const DoubleLine&) = delete;
  DoubleLine& operator=(const DoubleLine&) = delete;

  std::string port() const { return std::to_string(port_); }

  // The next program's connection, within the limit.
  bool connect(std::chrono::seconds limit = 90s) { return reports_.accept_from(listener_, limit); }

  // Whether a report that passes the test came within the limit.
  bool wait_for(const std::function<bool(const Json&)>& wanted, std::chrono::seconds limit = 30s) {
    return reports_.wait_until(
        [&](const std::vector<Json>& reports) { return std::any_of(reports.begin(), reports.end(), wanted); },
        limit);
  }
  bool wait_for_first_page() {
    return wait_for([](const Json& r) { return r.contains("navigation") && !r.value("cancelled", true); });
  }

  // Closes the program's main window, as its owner would.
  void close_window() { reports_.send(Json{{"do", "close_window"}, {"id", 1}}.dump() + "\n"); }

 private:
  // The port first: the listener's set-up tells it.
  unsigned short port_ = 0;
  SOCKET listener_ = INVALID_SOCKET;
  double_test::DoubleReports reports_;
};

}  // namespace zv::install_test
