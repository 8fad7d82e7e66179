// The platform pieces the local runtime needs on Windows: a descriptor that
// stands for a process (a child's end descriptor, a process of an earlier
// run), whose waits wake when the process ends, and what Windows tells of
// another process (the processes running a program of some name, the program
// file, the command line) without reading its memory.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <thread>

#include "platform/fs/folders.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/other_process.hpp"
#include "platform/process/process_identity_windows.hpp"
#include "platform/process/stop_wait.hpp"

namespace zv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Built beside the tests.
fs::path fixture() { return executable_dir().value_or(fs::path()) / "local_mariadb_fixture.exe"; }

// The stand-in as the engine: it runs until it is ended.
Result<ChildProcess> start_waiting_child(const fs::path& program) {
  return ChildProcess::spawn({.program = program,
                              .arguments = {"--one", "two words"},
                              .environment = {{"PORT", "0"}}});
}

struct NamedCopy {
  fs::path path;
  explicit NamedCopy(const std::string& name)
      : path(fs::temp_directory_path() / ("zv-identity-" + std::to_string(GetCurrentProcessId())) /
             name) {
    fs::create_directories(path.parent_path());
    fs::copy_file(fixture(), path, fs::copy_options::overwrite_existing);
  }
  ~NamedCopy() {
    std::error_code ignored;
    fs::remove_all(path.parent_path(), ignored);
  }
};

TEST(ProcessDescriptor, AChildsEndWakesAWaitOnItsDescriptor) {
  NamedCopy engine("zentavo-engine.exe");
  auto child = start_waiting_child(engine.path);
  ASSERT_TRUE(child) << child.error();
  UniqueFd end = child->end_descriptor();
  ASSERT_TRUE(end.valid());
  std::stop_source never;
  const StopWake wake(never.get_token());
  auto idle = wait_readable({end.get()}, wake, 50ms);
  ASSERT_TRUE(idle) << idle.error();
  EXPECT_EQ(idle->end, WaitEnd::TimedOut);

  std::jthread ender([&] {
    std::this_thread::sleep_for(100ms);
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(child->id()));
    TerminateProcess(process, 5);
    CloseHandle(process);
  });
  const auto began = std::chrono::steady_clock::now();
  auto woke = wait_readable({-1, end.get()}, wake, 60s);
  ASSERT_TRUE(woke) << woke.error();
  EXPECT_EQ(woke->end, WaitEnd::Ready);
  EXPECT_EQ(woke->index, 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
  ender.join();
  // The child's own status is still there for its owner.
  auto status = child->try_wait();
  ASSERT_TRUE(status && status->has_value());
  EXPECT_EQ((*status)->code, 5);
  // A stop still ends a wait on a process that runs on.
  auto other = start_waiting_child(engine.path);
  ASSERT_TRUE(other) << other.error();
  UniqueFd other_end = other->end_descriptor();
  std::stop_source stop;
  const StopWake stop_wake(stop.get_token());
  stop.request_stop();
  auto stopped = wait_readable({other_end.get()}, stop_wake, 60s);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->end, WaitEnd::Stopped);
  ASSERT_TRUE(other->terminate());
  ASSERT_TRUE(other->wait_for(30s));
}

TEST(ProcessDescriptor, ClosedDescriptorsLetTheirNumbersGoToOrdinaryFiles) {
  NamedCopy engine("zentavo-engine.exe");
  auto child = start_waiting_child(engine.path);
  ASSERT_TRUE(child) << child.error();
  int number = -1;
  {
    UniqueFd end = child->end_descriptor();
    ASSERT_TRUE(end.valid());
    number = end.get();
  }
  // The next descriptor takes the number; a wait on it is an ordinary one
  // (NUL is always ready), not the child's.
  UniqueFd plain(::_wopen(L"NUL", 0));
  ASSERT_EQ(plain.get(), number);
  const StopWake wake{std::stop_token()};
  auto ready = wait_readable({plain.get()}, wake, 5s);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->end, WaitEnd::Ready);
  ASSERT_TRUE(child->terminate());
  ASSERT_TRUE(child->wait_for(30s));
}

TEST(ProcessIdentity, AProcessIsKnownByItsProgramFileAndItsCommandLine) {
  NamedCopy server("mariadbd.exe");
  // As the server the stand-in reads its options file and, told to hang,
  // runs until it is ended: the checks below meet it running, however slow
  // the computer (without an options file it ended at once).
  const fs::path cnf = server.path.parent_path() / "my.cnf";
  std::ofstream(cnf, std::ios::binary) << "[mariadbd]\nport=0\ndatadir=" << server.path.parent_path().string()
                                        << "\npid-file=" << (server.path.parent_path() / "server.pid").string()
                                        << "\nlog-error=" << (server.path.parent_path() / "server.log").string()
                                        << "\n";
  auto child = ChildProcess::spawn({.program = server.path,
                                    .arguments = {"--defaults-file=" + cnf.string(), "two words"},
                                    .environment = {{"ZV_FIXTURE_SERVER", "hang"}}});
  ASSERT_TRUE(child) << child.error();
  const long id = child->id();
  const auto named = processes_named(L"MariaDBd.EXE");
  EXPECT_NE(std::find(named.begin(), named.end(), id), named.end());
  EXPECT_TRUE(processes_named(L"mariadbd-not.exe").empty());
  auto image = process_image(id);
  ASSERT_TRUE(image) << image.error();
  EXPECT_TRUE(same_path(*image, server.path)) << *image;
  auto arguments = process_arguments(id);
  ASSERT_TRUE(arguments) << arguments.error();
  ASSERT_EQ(arguments->size(), 3u);
  EXPECT_EQ((*arguments)[1], L"--defaults-file=" + cnf.wstring());
  EXPECT_EQ((*arguments)[2], L"two words");

  // Ended through a process of an earlier run's handle, whose wait wakes.
  auto other = OtherProcess::open(id);
  ASSERT_TRUE(other) << other.error();
  EXPECT_FALSE(other->wait_for_end(20ms));
  ASSERT_TRUE(other->ask_to_end());
  EXPECT_TRUE(other->wait_for_end(30s));
  EXPECT_FALSE(OtherProcess::open(id)) << "an ended process opens as if it ran";
  EXPECT_FALSE(process_image(0));
}

// Why local mode has no end-to-end test with Debian's MariaDB under Wine:
// Wine starts a Linux program named by a Windows path (Z:\usr\sbin\mariadbd)
// natively, but hands back a handle that names no process and an id that is
// no Windows process's, so the program could neither join the job that ends
// it with this program nor be waited for or ended: the very things the local
// runtime's tests are to show. Such a start is refused rather than taken as
// a child.
TEST(ChildProcess, ALinuxProgramStartedThroughWineIsNotTakenAsAChild) {
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr)
    GTEST_SKIP() << "only Wine starts Linux programs";
  auto started = ChildProcess::spawn({.program = "Z:\\bin\\true"});
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("did not start as a Windows process"), std::string::npos)
      << started.error();
}

TEST(ProcessIdentity, PathsCompareAsWindowsComparesThem) {
  EXPECT_TRUE(same_path("C:\\Program Files\\Zentavo\\bin\\mariadbd.exe",
                        "c:/program files/zentavo/bin/MARIADBD.exe"));
  EXPECT_TRUE(same_path("C:\\a\\b\\..\\c\\", "C:\\a\\c"));
  EXPECT_FALSE(same_path("C:\\a\\c", "C:\\a\\cd"));
  EXPECT_FALSE(same_path("C:\\a\\c", "D:\\a\\c"));
}

}  // namespace
}  // namespace zv::platform
