// The document folder on Windows: the folder "Zentavo" in the user's own
// temporary folder, with an access list that lets no other user in (the
// system's and the administrators' entries aside: they reach every file
// anyway). Under Wine the access list is made up from the Unix mode, which
// the folder's own list sets when it is created; changing the list of an
// existing folder is taken there without effect, which the check must see.

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "docrender/document_folder.hpp"
#include "platform/fs/folders.hpp"
#include "platform/fs/private_dir.hpp"
#include "platform/fs/private_folder.hpp"

namespace zv::docrender {
namespace {

namespace fs = std::filesystem;

struct LocalFreeDeleter {
  void operator()(void* p) const { LocalFree(p); }
};

// The folder's owner and access list in the system's text form.
std::wstring access_text(const fs::path& folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return L"(unreadable)";
  std::unique_ptr<void, LocalFreeDeleter> owned(descriptor);
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr))
    return L"(unreadable)";
  std::unique_ptr<wchar_t, LocalFreeDeleter> owned_text(text);
  return text;
}

std::wstring user_sid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  unsigned char buffer[256];
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  CloseHandle(token);
  wchar_t* text = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
  std::unique_ptr<wchar_t, LocalFreeDeleter> owned(text);
  return text;
}

// Every entry that allows something names the user, the system ("SY") or
// the administrators ("BA"); the owner is the user.
::testing::AssertionResult for_the_user_alone(const fs::path& folder) {
  const std::wstring text = access_text(folder);
  const std::wstring user = user_sid();
  const auto printable = fs::path(text).string();
  if (text.rfind(L"O:" + user + L"D:", 0) != 0) return ::testing::AssertionFailure() << "owner: " << printable;
  for (std::size_t open = text.find(L"(A;"); open != std::wstring::npos; open = text.find(L"(A;", open + 1)) {
    const std::size_t close = text.find(L')', open);
    const std::size_t last = text.rfind(L';', close);
    const std::wstring who = text.substr(last + 1, close - last - 1);
    if (who != user && who != L"SY" && who != L"BA")
      return ::testing::AssertionFailure() << "an entry for " << fs::path(who).string() << ": " << printable;
  }
  return ::testing::AssertionSuccess();
}

TEST(DocumentFolder, IsZentavoInTheUsersTemporaryFolderForTheUserAlone) {
  auto folder = document_folder();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, platform::temp_dir() / "Zentavo");
  EXPECT_TRUE(fs::is_directory(*folder));
  EXPECT_FALSE(GetFileAttributesW(folder->c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_TRUE(for_the_user_alone(*folder));
  // Found again as it is.
  auto again = document_folder();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *folder);
}

// A folder others can read is never used as it is: refused in a shared
// place, and in the user's own places used only once its access list really
// is the user's alone.
TEST(DocumentFolder, AFolderOthersCanReadIsRefusedOrMadePrivate) {
  auto scratch = platform::ScratchFolder::create("zv-docs");
  ASSERT_TRUE(scratch) << scratch.error();
  const fs::path folder = scratch->path() / "open";
  // Everyone may read it (Wine makes up that entry from a folder's Unix mode
  // 0755; on Windows it is set here).
  const std::wstring sddl = L"D:(A;OICI;FA;;;" + user_sid() + L")(A;OICI;FR;;;WD)";
  PSECURITY_DESCRIPTOR open_descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                   &open_descriptor, nullptr));
  std::unique_ptr<void, LocalFreeDeleter> owned(open_descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, open_descriptor, FALSE};
  // Made without its own list first: under Wine only a list given at creation
  // sets the mode, and an open one would not read back as open.
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  PACL open_dacl = nullptr;
  BOOL has = FALSE, defaulted = FALSE;
  ASSERT_TRUE(GetSecurityDescriptorDacl(open_descriptor, &has, &open_dacl, &defaulted));
  std::wstring name = folder.wstring();
  SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, open_dacl, nullptr);
  ASSERT_FALSE(for_the_user_alone(folder)) << "the folder could not be opened to others here";

  auto refused = platform::claim_private_folder(folder, platform::OpenFolder::Refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Zentavo cannot use the folder " + folder.string() + ": other users can reach it.");

  auto tightened = platform::claim_private_folder(folder, platform::OpenFolder::Tighten);
  if (tightened) {
    EXPECT_TRUE(for_the_user_alone(folder));
  } else {
    // Where the list cannot be changed (Wine), the folder stays unused.
    EXPECT_EQ(tightened.error(), "Zentavo cannot use the folder " + folder.string() +
                                     ": other users can reach it, and its access list could not be changed.");
    EXPECT_FALSE(for_the_user_alone(folder));
  }

  // A new folder is made for the user alone from the start.
  const fs::path fresh = scratch->path() / "fresh" / "inner";
  ASSERT_TRUE(platform::claim_private_folder(fresh, platform::OpenFolder::Refuse));
  EXPECT_TRUE(for_the_user_alone(fresh));
  ASSERT_TRUE(platform::claim_private_folder(fresh, platform::OpenFolder::Refuse));  // ours already
}

}  // namespace
}  // namespace zv::docrender
