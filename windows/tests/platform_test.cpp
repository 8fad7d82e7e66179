// The Windows platform layer besides children: data protection, random bytes,
// the known folders, private folders and loopback connections.
#include <winsock2.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>

#include "platform/fs/file.hpp"
#include "platform/fs/folders.hpp"
#include "platform/fs/own_file.hpp"
#include "platform/fs/private_dir.hpp"
#include "platform/fs/private_folder.hpp"
#include "platform/net/loopback.hpp"
#include "platform/process/readiness.hpp"
#include "platform/process/child_process.hpp"
#include "platform/protect/protect.hpp"
#include "platform/protect/secure_random.hpp"

namespace zv::platform {
namespace {

// Wine stands in for some Windows facilities without their protection: its
// data protection binds no blob to a user's master key, and it keeps no
// access list on a folder. Those checks only run on Windows itself.
bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Wine's own ntdll exports wine_get_version and the one in Windows does not, so finding the
  // symbol tells the two apart at run time. One test binary can then serve both.
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Compared as a whole text, and the same for a damaged blob as for one under a foreign master key:
// the caller is not told which of the two happened. Rewording the message in the protection code
// means changing it here too.
constexpr const char* kRefused =
    "the protected data cannot be read: it was protected for another user or on another "
    "computer, or it is damaged";

TEST(Protect, RoundTripKeepsEveryByteAndHidesThem) {
  // The length is given because a plain C string would stop at the \0 after 12 characters. In
  // UTF-8 the count is 12 for "db-password=", 3 for the escaped bytes, 1 for the space and 5 for
  // "ünï" (two letters take two bytes each): 21.
  const std::string secret("db-password=\0\xff\x01 ünï", 21);
  auto blob = protect_for_user(secret);
  ASSERT_TRUE(blob) << blob.error();
  EXPECT_EQ(blob->find("db-password"), std::string::npos);
  auto plain = unprotect_for_user(*blob);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(*plain, secret);
  auto empty = protect_for_user("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(unprotect_for_user(*empty).value_or("x"), "");
}

// A blob from another user or computer names a master key this user does not
// have; changing the key's identifier in a blob of ours makes exactly that.
// Damaged and empty blobs are refused too.
TEST(Protect, BlobOfAnotherUserOrDamagedIsRefused) {
  auto blob = protect_for_user("theirs");
  ASSERT_TRUE(blob) << blob.error();
  // The blob starts with a version (4 bytes), the provider (16), the master
  // key's version (4) and then the master key's identifier (16).
  ASSERT_GT(blob->size(), 40u);
  std::string other_key = *blob;
  // The offsets follow from the layout above: 4 + 16 + 4 = 24 is where the identifier starts, and
  // 24 + 16 = 40 is where it ends. XOR with a value other than zero changes each of the 16 bytes,
  // while the rest of the blob stays well formed.
  for (std::size_t i = 24; i < 40; ++i) other_key[i] = static_cast<char>(other_key[i] ^ 0x5a);
  std::string damaged = *blob;
  damaged[damaged.size() - 1] = static_cast<char>(damaged.back() ^ 1);
  for (const std::string& bad : {damaged, std::string("not a blob")}) {
    auto plain = unprotect_for_user(bad);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), kRefused);
  }
  EXPECT_EQ(unprotect_for_user("").error(), "the protected data is empty");
  // The skip leaves the test at once, so it stands after the checks for damaged, foreign-format
  // and empty input, which therefore count under Wine as well.
  if (under_wine()) GTEST_SKIP() << "Wine's data protection has no per-user master keys";
  auto plain = unprotect_for_user(other_key);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), kRefused);
}

TEST(SecureRandom, GivesTheBytesAskedForAndNoTwoAlike) {
  auto a = secure_random_bytes(32);
  auto b = secure_random_bytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(secure_random_bytes(0).value_or("x"), "");
  EXPECT_EQ(secure_random_bytes(100000).value_or("").size(), 100000u);
}

TEST(Folders, KnownFoldersAreAbsoluteAndExist) {
  auto roaming = roaming_data_dir();
  auto local = user_cache_dir();
  auto home = home_dir();
  ASSERT_TRUE(roaming) << roaming.error();
  ASSERT_TRUE(local) << local.error();
  ASSERT_TRUE(home) << home.error();
  for (const auto& folder : {*roaming, *local, *home, temp_dir()}) {
    EXPECT_TRUE(folder.is_absolute()) << folder;
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
  }
  EXPECT_NE(*roaming, *local);
  EXPECT_FALSE(user_runtime_dir());
  EXPECT_STREQ(executable_suffix, ".exe");
}

TEST(Folders, ExecutableDirIsThisProgramsFolder) {
  auto dir = executable_dir();
  ASSERT_TRUE(dir);
  // Ties the test to the name of its own binary: if the test program is renamed, this line has to
  // follow.
  EXPECT_TRUE(std::filesystem::exists(*dir / "platform_tests.exe"));
}

TEST(Folders, PrivateDirIsForThisUserAlone) {
  // The process id keeps two test runs at the same time out of each other's folders.
  const auto base = temp_dir() / ("zv-private-" + std::to_string(GetCurrentProcessId()));
  const auto folder = base / "a" / "b";
  ASSERT_TRUE(create_private_folder_path(folder));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  ASSERT_TRUE(create_private_folder_path(folder));  // already there: made private again
  const auto file = base / "file";
  { std::ofstream(file) << "x"; }
  EXPECT_FALSE(create_private_folder_path(file));
  // Declared before the skip and the assertions below, which return early: the destructor removes
  // the tree on those paths too. The error_code overload is used so that a failed removal does not
  // throw out of a destructor.
  struct Cleanup {
    std::filesystem::path base;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(base, ignored);
    }
  } cleanup{base};
  if (under_wine()) GTEST_SKIP() << "Wine keeps no access list on folders";

  // The list points into the descriptor's memory and has no allocation of its own. Only the
  // descriptor is freed, and only after the last use of the list.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  // A null list is not an empty one: on Windows it grants everyone full access, so it has to be
  // ruled out before the entries are counted.
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AceCount, 1);
  wchar_t* sddl = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
      descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl, nullptr));
  // "D:" opens the access list and "P" marks it protected, meaning entries from the parent folder
  // are not inherited. Searching backwards from position 0 makes this a test of the beginning
  // only. The path wrapper lets the wide text be printed on failure.
  EXPECT_EQ(std::wstring(sddl).rfind(L"D:P", 0), 0u) << std::filesystem::path(sddl);
  LocalFree(sddl);
  LocalFree(descriptor);
}

// Holds a loopback port open for as long as the object lives. It never accepts: the system
// completes connections into the backlog by itself, which is enough for a connect to succeed. A
// constructor cannot return a failure, so ok() must be checked before relying on the port. Winsock
// has to be started in the process beforehand, since this class does not do it.
class Listener {
 public:
  explicit Listener(std::uint16_t port) {
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The chain stops at the first failure, so bind never sees an invalid socket. If bind or
    // listen fails, the socket is still valid and the destructor closes it.
    ok_ = socket_ != INVALID_SOCKET &&
          bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          listen(socket_, 4) == 0;
  }
  ~Listener() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }
  bool ok() const { return ok_; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  bool ok_ = false;
};

TEST(Files, AtomicWriteReplacesTheFileAndLeavesNoTemporary) {
  auto dir = ScratchFolder::create("zv-atomic");
  ASSERT_TRUE(dir) << dir.error();
  const auto file = dir->path() / "books.json";
  // The second write below finds a stale file already at this name. It must neither fail because
  // of it nor leave it behind.
  const auto temporary = dir->path() / "books.json.tmp";
  ASSERT_TRUE(write_file_atomic(file, "first"));
  { std::ofstream(temporary) << "left by a crash"; }
  ASSERT_TRUE(write_file_atomic(file, "second"));
  auto text = read_text_file(file);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "second");
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_TRUE(sync_folder(dir->path()));
  EXPECT_FALSE(sync_folder(file));

  auto out = open_for_output(file, true);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(write_all(*out, "+more"));
  out->reset();
  // Binary mode keeps line ends untranslated. Append mode puts the "!" at the end although a new
  // descriptor starts at offset 0. The write leaves the position at the end of the file, so
  // read_all_from_start has to go back to return all 12 bytes: "second", "+more" and "!".
  UniqueFd both(_wopen(file.c_str(), _O_RDWR | _O_BINARY | _O_APPEND));
  ASSERT_TRUE(both);
  ASSERT_TRUE(write_all(both, "!"));
  auto whole = read_all_from_start(both);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole, "second+more!");
}

// Settings read at start-up come only from this user's own regular files.
TEST(Files, OwnFileIsReadOnlyWhenItIsThisUsersAloneAndSmall) {
  auto dir = ScratchFolder::create("zv-own");
  ASSERT_TRUE(dir) << dir.error();
  const auto file = dir->path() / "settings.json";
  ASSERT_TRUE(write_file_atomic(file, "{\"a\":1}"));
  auto text = read_own_file(file, 64);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "{\"a\":1}");
  // The text is 7 bytes long: within the limit of 64 above, over the limit of 3 here. It is
  // refused, not cut short.
  EXPECT_FALSE(read_own_file(file, 3));                     // larger than the limit
  EXPECT_FALSE(read_own_file(dir->path(), 64));             // a folder
  EXPECT_FALSE(read_own_file(dir->path() / "missing", 64));  // nothing there

  // Everyone may write to it: refused.
  PSID everyone = nullptr;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = GENERIC_WRITE;
  access.grfAccessMode = GRANT_ACCESS;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  // With TRUSTEE_IS_SID the name field carries a pointer to the SID instead of text, hence the
  // cast.
  access.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
  PACL open_list = nullptr;
  ASSERT_EQ(SetEntriesInAclW(1, &access, nullptr, &open_list), static_cast<DWORD>(ERROR_SUCCESS));
  // The result is kept and checked only after the list and the SID are freed, because a failed
  // ASSERT returns from the test and would skip both calls.
  const DWORD set = SetNamedSecurityInfoW(const_cast<wchar_t*>(file.c_str()), SE_FILE_OBJECT,
                                          DACL_SECURITY_INFORMATION, nullptr, nullptr, open_list,
                                          nullptr);
  LocalFree(open_list);
  FreeSid(everyone);
  ASSERT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_FALSE(read_own_file(file, 64));
}

TEST(Files, ScratchFolderGoesWithItsOwner) {
  // Lives outside the block so that the path can still be checked once the folder's owner is gone.
  // The file put inside means the removal has to cope with a folder that is not empty.
  std::filesystem::path kept;
  {
    auto dir = ScratchFolder::create("zv-owned");
    ASSERT_TRUE(dir) << dir.error();
    kept = dir->path();
    EXPECT_TRUE(std::filesystem::is_directory(kept));
    { std::ofstream(kept / "inside") << "x"; }
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(Folders, MakePrivateFolderRefusesWhatIsNotAPlainFolderOfOurs) {
  auto dir = ScratchFolder::create("zv-plain");
  ASSERT_TRUE(dir) << dir.error();
  const auto file = dir->path() / "file";
  { std::ofstream(file) << "x"; }
  auto not_folder = claim_private_folder(file, OpenFolder::Tighten);
  ASSERT_FALSE(not_folder);
  EXPECT_NE(not_folder.error().find("it is not a folder"), std::string::npos) << not_folder.error();
  EXPECT_TRUE(claim_private_folder(dir->path() / "new" / "inner"));
  EXPECT_TRUE(claim_private_folder(dir->path() / "new" / "inner"));  // ours already
  // This folder lies outside the scratch folder, whose destructor does not reach it, so it is
  // removed by hand.
  auto shared = user_temp_folder("zv-test-shared");
  ASSERT_TRUE(shared) << shared.error();
  std::error_code ignored;
  std::filesystem::remove_all(*shared, ignored);
}

TEST(Loopback, FreePortConnectsOnlyWhileSomethingListens) {
  auto port = free_local_port();
  ASSERT_TRUE(port) << port.error();
  EXPECT_GT(*port, 0);
  EXPECT_FALSE(connect_loopback(*port, std::chrono::milliseconds(500)));
  {
    Listener listener(*port);
    ASSERT_TRUE(listener.ok());
    EXPECT_TRUE(connect_loopback(*port, std::chrono::milliseconds(2000)));
  }
  // The listener's scope has ended and its socket is closed, so the same port must refuse again.
  EXPECT_FALSE(connect_loopback(*port, std::chrono::milliseconds(500)));
}

std::filesystem::path helper() {
  auto dir = executable_dir();
  return dir ? *dir / "child_helper.exe" : "child_helper.exe";
}

TEST(Loopback, WaitEndsWhenTheChildEndsOrThePortListens) {
  auto port = free_local_port();
  ASSERT_TRUE(port);
  SpawnOptions quick;
  quick.program = helper();
  quick.arguments = {"exit", "3"};
  auto ended = ChildProcess::spawn(quick);
  ASSERT_TRUE(ended) << ended.error();
  // Nothing listens on the port, so only the child's end can finish this wait before its limit.
  EXPECT_EQ(wait_until_listening(*port, 60, *ended), ReadyWait::Exited);

  SpawnOptions waiting;
  waiting.program = helper();
  waiting.arguments = {"wait"};
  auto running = ChildProcess::spawn(waiting);
  ASSERT_TRUE(running) << running.error();
  {
    Listener listener(*port);
    ASSERT_TRUE(listener.ok());
    // The listener belongs to the test and not to the child: Ready means that the port answers
    // while the child runs, not that the child opened it.
    EXPECT_EQ(wait_until_listening(*port, 60, *running), ReadyWait::Ready);
  }
  std::stop_source stop;
  stop.request_stop();
  // The port is closed again and the child still runs, so only the stop request can end this wait
  // early. It is reported as TimedOut, so a caller that must tell a stop from a real timeout has
  // to look at its own token.
  EXPECT_EQ(wait_until_listening(*port, 60, *running, stop.get_token()), ReadyWait::TimedOut);
  ASSERT_TRUE(running->terminate());
  ASSERT_TRUE(running->wait());
}

}  // namespace
}  // namespace zv::platform
