#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fs/access_list_windows.hpp"
#include "platform/fs/folders.hpp"
#include "platform/fs/private_folder.hpp"
#include "platform/fs/private_folder_parts.hpp"
#include "platform/os_error_windows.hpp"

// A folder is this user's alone when the user owns it and its access list
// lets no one else in: the Windows form of an owner-only mode.

namespace zv::platform {

namespace {

struct LocalFreeDeleter {
  void operator()(void* p) const { LocalFree(p); }
};

using private_folder_parts::refused;

// The token's user entry (it holds the user's security identifier).
Result<std::vector<unsigned char>> token_user() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return fail(last_windows_error());
  std::unique_ptr<void, decltype(&CloseHandle)> owned(token, &CloseHandle);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
    return fail(last_windows_error());
  return buffer;
}

PSID user_sid(std::vector<unsigned char>& user) {
  return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
}

Result<std::wstring> sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return fail(last_windows_error());
  std::unique_ptr<wchar_t, LocalFreeDeleter> owned(text);
  return std::wstring(text);
}

// The local system and the administrators reach every file whatever its
// access list says (their backup and ownership privileges), so an entry of
// theirs lets no one else in. Windows gives both entries to the folders of
// the user's own profile (its temporary folder among them), and Wine makes
// one up for the system on every file.
bool reaches_every_file(PSID sid) {
  return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// Whether the access list lets anyone but the user in (no list at all lets
// everyone in).
bool others_can_reach(PACL dacl, PSID user) {
  if (dacl == nullptr) return true;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) return true;
    const auto* header = static_cast<ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    const PSID sid = reinterpret_cast<PSID>(&allowed->SidStart);
    if (!EqualSid(sid, user) && !reaches_every_file(sid)) return true;
  }
  return false;
}

// The folder's owner and access list as the system reports them now.
struct FolderAccess {
  std::unique_ptr<void, LocalFreeDeleter> descriptor;
  PSID owner = nullptr;
  PACL dacl = nullptr;
};
Result<FolderAccess> folder_access(const std::filesystem::path& folder) {
  FolderAccess access;
  PSECURITY_DESCRIPTOR present = nullptr;
  const DWORD read = GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT,
                                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                           &access.owner, nullptr, &access.dacl, nullptr, &present);
  if (read != ERROR_SUCCESS) return fail(windows_error(read, folder.string() + ": "));
  access.descriptor.reset(present);
  return access;
}

}  // namespace

Status claim_private_folder(const std::filesystem::path& folder, OpenFolder open) {
  if (auto parents = private_folder_parts::make_parents(folder); !parents) return parents;
  auto user = token_user();
  if (!user) return fail(folder.string() + ": " + user.error());
  auto sid = sid_text(user_sid(*user));
  if (!sid) return fail(folder.string() + ": " + sid.error());
  // Full control for this user alone, passed on to everything inside, and
  // nothing taken over from the parent folder.
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + *sid + L")";
  PSECURITY_DESCRIPTOR wanted = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &wanted,
                                                            nullptr))
    return fail(last_windows_error(folder.string() + ": "));
  std::unique_ptr<void, LocalFreeDeleter> owned_wanted(wanted);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, wanted, FALSE};
  if (!CreateDirectoryW(folder.c_str(), &attributes) && GetLastError() != ERROR_ALREADY_EXISTS)
    return fail(last_windows_error(folder.string() + ": "));

  // Whoever made it, the folder is used only when it is plainly ours: another
  // user may have made it first to read what we write, or put a link there
  // to send our files elsewhere.
  const DWORD kind = GetFileAttributesW(folder.c_str());
  if (kind == INVALID_FILE_ATTRIBUTES) return fail(last_windows_error(folder.string() + ": "));
  if (kind & FILE_ATTRIBUTE_REPARSE_POINT) return refused(folder, "it is a link");
  if (!(kind & FILE_ATTRIBUTE_DIRECTORY)) return refused(folder, "it is not a folder");
  auto access = folder_access(folder);
  if (!access) return fail(access.error());
  if (access->owner == nullptr || !EqualSid(access->owner, user_sid(*user)))
    return refused(folder, "it belongs to another user");
  if (others_can_reach(access->dacl, user_sid(*user))) {
    if (open == OpenFolder::Refuse) return refused(folder, "other users can reach it");
    PACL private_dacl = nullptr;
    BOOL has_dacl = FALSE, defaulted = FALSE;
    if (!GetSecurityDescriptorDacl(wanted, &has_dacl, &private_dacl, &defaulted))
      return fail(last_windows_error(folder.string() + ": "));
    std::wstring name = folder.wstring();
    const DWORD set = SetNamedSecurityInfoW(
        name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
        nullptr, nullptr, private_dacl, nullptr);
    if (set != ERROR_SUCCESS) return fail(windows_error(set, folder.string() + ": "));
    // Read back, never assumed: a file system may take the new list without
    // keeping it (Wine's answers success and keeps the Unix mode).
    auto tightened = folder_access(folder);
    if (!tightened) return fail(tightened.error());
    if (others_can_reach(tightened->dacl, user_sid(*user)))
      return refused(folder, "other users can reach it, and its access list could not be changed");
  }
  return {};
}

Result<bool> folder_is_users_alone(const std::filesystem::path& folder) {
  auto user = token_user();
  if (!user) return fail(folder.string() + ": " + user.error());
  auto access = folder_access(folder);
  if (!access) return fail(access.error());
  return access->owner != nullptr && EqualSid(access->owner, user_sid(*user)) &&
         !others_can_reach(access->dacl, user_sid(*user));
}

Result<std::filesystem::path> user_temp_folder(std::string_view name) {
  // The temporary folder is the user's own here (in the user's profile), so
  // the name is used as it is. Should it be shared after all, another
  // user's folder of that name is refused as its owner shows.
  auto folder = temp_dir() / std::string(name);
  if (auto made = claim_private_folder(folder); !made) return fail(made.error());
  return folder;
}

}  // namespace zv::platform
