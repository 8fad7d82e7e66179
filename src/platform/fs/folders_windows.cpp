#include <windows.h>
#include <aclapi.h>
#include <objbase.h>
#include <sddl.h>
#include <shlobj.h>

#include <memory>
#include <system_error>
#include <vector>

#include "platform/fs/access_list_windows.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/folders.hpp"
#include "platform/os_error_windows.hpp"
#include "platform/wide_text_windows.hpp"

// The system's known folders, and folders only the current user can reach:
// on Windows by a protected access list naming this user alone, since the
// Linux modes have no counterpart here.

namespace zv::platform {

const char* const executable_suffix = ".exe";

namespace {

Result<std::filesystem::path> known_folder(REFKNOWNFOLDERID id, const char* what) {
  wchar_t* path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(path, &CoTaskMemFree);
  if (FAILED(result) || path == nullptr)
    return fail(std::string("the ") + what + " folder could not be found (" +
                windows_error_text(static_cast<unsigned long>(result)) + ")");
  return std::filesystem::path(path);
}

struct LocalFreeDeleter {
  void operator()(void* p) const { LocalFree(p); }
};

// The current user's security identifier as text ("S-1-5-21-...").
Result<std::wstring> current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return fail(last_windows_error());
  std::unique_ptr<void, decltype(&CloseHandle)> owned_token(token, &CloseHandle);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
    return fail(last_windows_error());
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
    return fail(last_windows_error());
  std::unique_ptr<wchar_t, LocalFreeDeleter> owned_text(text);
  return std::wstring(text);
}

}  // namespace

std::optional<std::filesystem::path> executable_dir() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::nullopt;
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    if (path.size() >= 32768) return std::nullopt;
    path.resize(path.size() * 2);
  }
  std::filesystem::path exe(path);
  if (!exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

Result<std::filesystem::path> home_dir() { return known_folder(FOLDERID_Profile, "user profile"); }

Result<std::filesystem::path> roaming_data_dir() {
  return known_folder(FOLDERID_RoamingAppData, "roaming application data");
}

Result<std::filesystem::path> user_cache_dir() {
  return known_folder(FOLDERID_LocalAppData, "local application data");
}

Result<std::filesystem::path> user_config_dir() {
  return known_folder(FOLDERID_RoamingAppData, "roaming application data");
}

// Windows has no per-session folder of this kind.
std::optional<std::filesystem::path> user_runtime_dir() { return std::nullopt; }

std::filesystem::path temp_dir() {
  wchar_t path[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, path);
  if (length == 0 || length > MAX_PATH) return std::filesystem::path(L"C:\\Windows\\Temp");
  return std::filesystem::path(std::wstring(path, length)).parent_path();
}

// New files take the access list of the folder they are made in; the folders
// the program makes for itself are private (create_private_folder_path), and the
// user's profile folders are the user's already. Nothing to set per process.
void keep_new_files_private() {}

Status create_private_folder_path(const std::filesystem::path& folder) {
  std::error_code error;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
  if (error) return fail(folder.parent_path().string() + ": " + error.message());
  auto sid = current_user_sid();
  if (!sid) return fail(folder.string() + ": " + sid.error());
  // Full control for this user alone, passed on to everything inside, and
  // nothing taken over from the parent folder.
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + *sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return fail(last_windows_error(folder.string() + ": "));
  std::unique_ptr<void, LocalFreeDeleter> owned(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const bool made = CreateDirectoryW(folder.c_str(), &attributes);
  if (!made && GetLastError() != ERROR_ALREADY_EXISTS) return fail(last_windows_error(folder.string() + ": "));

  const DWORD kind = GetFileAttributesW(folder.c_str());
  if (kind == INVALID_FILE_ATTRIBUTES) return fail(last_windows_error(folder.string() + ": "));
  if (kind & FILE_ATTRIBUTE_REPARSE_POINT) return fail(folder.string() + " is a link");
  if (!(kind & FILE_ATTRIBUTE_DIRECTORY)) return fail(folder.string() + " is not a folder");
  // A new folder has its list from the start, and one that is the user's
  // alone already keeps it: Wine takes a new list by rewriting the folder's
  // Unix mode, which opens a private folder to the others of its group.
  if (made) return {};
  if (auto alone = folder_is_users_alone(folder); alone && *alone) return {};
  // A folder that was there already gets the same private access list.
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
    return fail(last_windows_error(folder.string() + ": "));
  std::wstring name = folder.wstring();
  const DWORD set = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                          nullptr, nullptr, dacl, nullptr);
  if (set != ERROR_SUCCESS) return fail(windows_error(set, folder.string() + ": "));
  return {};
}

}  // namespace zv::platform
