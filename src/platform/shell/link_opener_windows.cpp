// Opening addresses and files with the system's default programs on Windows.
// ShellExecuteExW runs whatever a string names (a program, a script, any
// registered protocol), so only web and mail addresses and files that are
// not programs are ever handed to it.

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cwctype>
#include <system_error>

#include "platform/os_error_windows.hpp"
#include "platform/shell/link_opener.hpp"
#include "platform/wide_text_windows.hpp"

namespace zv::shell {

namespace {

bool starts_with_scheme(std::string_view address, std::string_view scheme_and_colon) {
  if (address.size() <= scheme_and_colon.size()) return false;
  return std::equal(scheme_and_colon.begin(), scheme_and_colon.end(), address.begin(),
                    [](char want, char got) {
                      return want == std::tolower(static_cast<unsigned char>(got));
                    });
}

Status shell_open(const std::wstring& target) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return fail(platform::last_windows_error_text());
  return {};
}

// Files that run as programs when opened: never opened from here.
bool runs_as_program(const std::filesystem::path& file) {
  std::wstring extension = file.extension().wstring();
  for (auto& c : extension) c = static_cast<wchar_t>(std::towlower(c));
  if (extension.empty()) return false;
  static constexpr std::array<std::wstring_view, 22> programs{
      L".exe", L".com", L".bat", L".cmd", L".scr", L".pif", L".msi", L".msp", L".lnk", L".url",
      L".js",  L".jse", L".vbs", L".vbe", L".wsf", L".wsh", L".ps1", L".hta", L".cpl", L".jar",
      L".reg", L".appref-ms"};
  if (std::find(programs.begin(), programs.end(), extension) != programs.end()) return true;
  // And whatever this computer lists as program extensions.
  std::wstring pathext(32767, L'\0');
  const DWORD length = GetEnvironmentVariableW(L"PATHEXT", pathext.data(), static_cast<DWORD>(pathext.size()));
  pathext.resize(length < pathext.size() ? length : 0);
  for (auto& c : pathext) c = static_cast<wchar_t>(std::towlower(c));
  pathext += L";";
  return pathext.find(extension + L";") != std::wstring::npos;
}

}  // namespace

Status open_with_default_program(std::string_view address) {
  if (!starts_with_scheme(address, "http:") && !starts_with_scheme(address, "https:") &&
      !starts_with_scheme(address, "mailto:"))
    return fail("Zentavo opens only web and mail addresses.");
  auto wide = platform::to_wide(address);
  if (!wide) return fail(wide.error());
  return shell_open(*wide);
}

Status open_path(const std::filesystem::path& file) {
  std::error_code error;
  if (!file.is_absolute() || !std::filesystem::is_regular_file(file, error))
    return fail("The file could not be found.");
  if (runs_as_program(file)) return fail("Zentavo does not open programs.");
  return shell_open(file.wstring());
}

void show_in_folder(const std::filesystem::path& file) {
  const std::wstring path = file.lexically_normal().wstring();
  if (PIDLIST_ABSOLUTE item = ILCreateFromPathW(path.c_str())) {
    const HRESULT shown = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
    ILFree(item);
    if (SUCCEEDED(shown)) return;
  }
  // The folder itself, when the file cannot be selected in it.
  const std::filesystem::path folder = file.parent_path();
  std::error_code error;
  if (!folder.empty() && std::filesystem::is_directory(folder, error))
    (void)shell_open(folder.wstring());
}

}  // namespace zv::shell
