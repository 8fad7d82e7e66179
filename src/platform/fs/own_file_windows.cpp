// Reading a small file only this account may have written, on Windows: a
// regular disk file (not a link or other reparse point, not a pipe or a
// device) whose owner is this user (or the Administrators group, the owner
// of what an elevated run of this user makes), and whose access list lets
// no one write to it but this user, the system and the administrators, who
// can change any file in any case.

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/fs/own_file.hpp"
#include "platform/os_error_windows.hpp"

namespace zv::platform {

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

struct LocalFreeDeleter {
  void operator()(void* p) const { LocalFree(p); }
};

Result<std::vector<unsigned char>> token_user() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return fail(last_windows_error());
  OwnedHandle owned(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
    return fail(last_windows_error());
  return buffer;
}

bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != FALSE; }

// Someone trusted: this user, the system or the administrators.
bool trusted(PSID sid, PSID user) {
  return EqualSid(sid, user) || is_well_known(sid, WinLocalSystemSid) ||
         is_well_known(sid, WinBuiltinAdministratorsSid);
}

constexpr ACCESS_MASK write_rights = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER |
                                     DELETE | GENERIC_WRITE | GENERIC_ALL;

// Whether the access list lets anyone untrusted write (no list lets everyone).
bool others_may_write(PACL dacl, PSID user) {
  if (dacl == nullptr) return true;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) return true;
    const auto* header = static_cast<ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & write_rights) == 0) continue;
    if (!trusted(reinterpret_cast<PSID>(&allowed->SidStart), user)) return true;
  }
  return false;
}

}  // namespace

Result<std::string> read_own_file(const std::filesystem::path& path, std::size_t limit) {
  // No reparse point is followed; a pipe or device is refused below before
  // any read could wait on it.
  HANDLE opened = CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return fail(last_windows_error());
  OwnedHandle file(opened);
  if (GetFileType(opened) != FILE_TYPE_DISK) return fail("it is not a regular file");
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(opened, &info)) return fail(last_windows_error());
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
    return fail("it is not a regular file");

  auto user = token_user();
  if (!user) return fail(user.error());
  PSID user_sid = reinterpret_cast<TOKEN_USER*>(user->data())->User.Sid;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD got = GetSecurityInfo(opened, SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                    nullptr, &dacl, nullptr, &descriptor);
  if (got != ERROR_SUCCESS) return fail(windows_error_text(got));
  std::unique_ptr<void, LocalFreeDeleter> owned_descriptor(descriptor);
  if (owner == nullptr ||
      !(EqualSid(owner, user_sid) || is_well_known(owner, WinBuiltinAdministratorsSid)))
    return fail("it belongs to another user");
  if (others_may_write(dacl, user_sid)) return fail("other users may change it");

  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  if (size > limit) return fail("it is larger than expected");
  std::string text(limit + 1, '\0');
  std::size_t have = 0;
  while (have < text.size()) {
    DWORD read = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size() - have, 1 << 20));
    if (!ReadFile(opened, text.data() + have, want, &read, nullptr)) return fail(last_windows_error());
    if (read == 0) break;
    have += read;
  }
  // It grew while it was read.
  if (have > limit) return fail("it is larger than expected");
  text.resize(have);
  return text;
}

}  // namespace zv::platform
