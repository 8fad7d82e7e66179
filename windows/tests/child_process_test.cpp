// Windows children through ChildProcess: the command line read back exactly,
// the standard streams, the environment, exit codes, forced termination and
// no handle reaching a child unasked, timed waits, and children that end
// with their parent or with their group.
#include <windows.h>
#include <shellapi.h>
#include <io.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/fs/file.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/command_line_windows.hpp"
#include "platform/process/process_alive.hpp"
#include "platform/process/stop_wait.hpp"
#include "platform/wide_text_windows.hpp"

namespace zv::platform {
namespace {

std::filesystem::path helper(const wchar_t* name = L"child_helper.exe") {
  wchar_t own[MAX_PATH];
  GetModuleFileNameW(nullptr, own, MAX_PATH);
  return std::filesystem::path(own).parent_path() / name;
}

// Sets the program and the arguments over whatever the options held and keeps the rest. The
// options come by value, so a caller can reuse its own copy for another start.
Result<ChildProcess> start(std::vector<std::string> arguments, SpawnOptions options = {}) {
  options.program = helper();
  options.arguments = std::move(arguments);
  return ChildProcess::spawn(options);
}

// Runs the helper with its output on a pipe; returns what it wrote.
std::string output_of(std::vector<std::string> arguments, SpawnOptions options = {}) {
  options.stdout_to = Output::pipe();
  auto child = start(std::move(arguments), std::move(options));
  if (!child) return "spawn failed: " + child.error();
  auto out = child->take_stdout();
  // Read to the end before waiting: a child that fills the pipe blocks until somebody reads, so
  // waiting first could leave both sides stuck.
  auto text = read_all(out);
  auto status = child->wait();
  // Failures come back as text in place of the output, so a caller's comparison fails and prints
  // the reason.
  if (!status || !status->success()) return "child failed";
  return text ? *text : "read failed: " + text.error();
}

// Awkward arguments: blanks, quotes, backslashes before quotes and at the end,
// empty ones, tabs, non-ASCII text, and things a shell would act on.
const std::vector<std::string> kAwkward = {
    "plain",      "",          "two words",    "tab\there",      "quote\"inside",
    "\"",         "\"\"",      "end\\",        "end\\\\",        "both \\",
    "\\\"",       "a\\\\\"b",  "C:\\Program Files\\x\\", "\\\\server\\share", "x\\y",
    "new\nline",  "%PATH%",    "^&|<>",        "ünïcødé ₹ 中文", "'single'",
    " ",          "\\",        "a\"b\"c",      "-flag=\"v a l\"",
};

// Checks the quoting without starting a process: the joined line goes straight to the system's
// parser, so a failure here lies in the quoting and not in the spawning or the pipes.
TEST(QuoteArgument, WindowsOwnParserReadsEveryArgumentBack) {
  std::vector<std::wstring> wide;
  for (const auto& a : kAwkward) {
    auto w = to_wide(a);
    ASSERT_TRUE(w) << a;
    wide.push_back(*w);
  }
  // The blank in the program path makes parsed[0] a check of the program's own quoting too.
  auto line = join_command_line(L"C:\\Program Files\\Zentavo\\prog.exe", wide);
  ASSERT_TRUE(line) << line.error();
  int count = 0;
  wchar_t** parsed = CommandLineToArgvW(line->c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  // One more than the arguments, because the program sits at index 0. This has to stop the test on
  // a mismatch, since the loop below reads parsed[i + 1] for each argument.
  ASSERT_EQ(count, static_cast<int>(wide.size()) + 1);
  EXPECT_STREQ(parsed[0], L"C:\\Program Files\\Zentavo\\prog.exe");
  for (std::size_t i = 0; i < wide.size(); ++i) EXPECT_EQ(parsed[i + 1], wide[i]) << kAwkward[i];
  // The parser returns the pointers and the strings in one block, so a single LocalFree releases
  // both.
  LocalFree(parsed);
}

TEST(QuoteArgument, KnownForms) {
  struct Case { std::wstring_view in, out; };
  const Case cases[] = {
      {L"plain", L"plain"},          {L"", L"\"\""},
      {L"a b", L"\"a b\""},          {L"a\"b", L"\"a\\\"b\""},
      {L"end\\", L"end\\"},          {L"a b\\", L"\"a b\\\\\""},
      {L"x\\\"y", L"\"x\\\\\\\"y\""}, {L"x\\y z", L"\"x\\y z\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_argument(c.in), c.out) << from_wide(c.in);
}

TEST(JoinCommandLine, RefusesQuoteInProgramAndOverlongLines) {
  // The parser reads the program name without backslash escapes, so a quote inside it cannot be
  // expressed and has to be refused.
  EXPECT_FALSE(join_command_line(L"a\"b.exe", {}));
  // CreateProcessW takes at most 32,767 characters including the closing NUL; 40,000 is past that
  // even before the program is added.
  EXPECT_FALSE(join_command_line(L"p.exe", {std::wstring(40000, L'x')}));
}

TEST(ChildProcess, ChildReadsAwkwardArgumentsBackExactly) {
  std::vector<std::string> arguments = {"args"};
  arguments.insert(arguments.end(), kAwkward.begin(), kAwkward.end());
  std::string expected;
  // The helper puts a NUL after each argument, so empty ones still count: "" followed by "a"
  // arrives as NUL, a, NUL.
  for (const auto& a : kAwkward) expected += a + '\0';
  EXPECT_EQ(output_of(arguments), expected);
}

TEST(ChildProcess, RefusesNulAndInvalidUtf8InArguments) {
  // The length of 3 matters: built from the literal alone, the string would stop at the NUL and
  // test a harmless "a". A command line ends at its first NUL, so such an argument could only
  // arrive cut short.
  EXPECT_FALSE(start({"args", std::string("a\0b", 3)}));
  // The byte 0xff occurs nowhere in valid UTF-8, so there is no wide text to pass on.
  EXPECT_FALSE(start({"args", "\xff"}));
}

TEST(ChildProcess, ReportsExitCodes) {
  // 1000 shows that the code is not cut to eight bits, which would give 232; 255 is the largest
  // that would survive such a cut.
  for (int code : {0, 1, 3, 75, 255, 1000}) {
    auto child = start({"exit", std::to_string(code)});
    ASSERT_TRUE(child) << child.error();
    auto status = child->wait();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->code, code);
    EXPECT_EQ(status->success(), code == 0);
  }
}

TEST(ChildProcess, ForcedTerminationGivesExitCodeOne) {
  auto child = start({"wait"});
  ASSERT_TRUE(child) << child.error();
  const std::string id = std::to_string(child->id());
  EXPECT_TRUE(process_alive(id));
  auto early = child->try_wait();
  ASSERT_TRUE(early) << early.error();
  // Two layers: the result says whether the question could be answered, and the empty value inside
  // it says the child is still running.
  EXPECT_FALSE(*early);
  ASSERT_TRUE(child->terminate());
  auto status = child->wait();
  ASSERT_TRUE(status) << status.error();
  // The helper itself returns 0 from "wait", so the 1 comes from the termination.
  EXPECT_EQ(status->code, 1);
  EXPECT_FALSE(process_alive(id));
  // Once the child has ended and been waited for, there is nothing left to terminate, and that is
  // reported as a failure.
  EXPECT_FALSE(child->terminate());
}

TEST(ChildProcess, WaitForGivesUpAfterItsLimit) {
  auto child = start({"wait"});
  ASSERT_TRUE(child) << child.error();
  auto running = child->wait_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(running) << running.error();
  // Reaching the limit is no error: the result is good but holds no status, and the child can
  // still be waited for afterwards.
  EXPECT_FALSE(*running);
  ASSERT_TRUE(child->terminate());
  // The limit is only a ceiling for slow machines; the wait returns as soon as the child has
  // ended.
  auto ended = child->wait_for(std::chrono::seconds(60));
  ASSERT_TRUE(ended) << ended.error();
  ASSERT_TRUE(*ended);
  EXPECT_EQ((*ended)->code, 1);
}

// A stop request from another thread ends a child's wait (and a wait on
// descriptors) at once, long before its limit; without one the limit ends it.
TEST(StopWait, AStopEndsTheWaitsAtOnceAndTheLimitOtherwise) {
  using namespace std::chrono;
  auto child = start({"wait"});
  ASSERT_TRUE(child) << child.error();
  {
    std::stop_source stop;
    std::jthread stopper([&] {
      std::this_thread::sleep_for(milliseconds(100));
      stop.request_stop();
    });
    const auto began = steady_clock::now();
    auto waited = child->wait_for(seconds(60), stop.get_token());
    ASSERT_TRUE(waited) << waited.error();
    EXPECT_FALSE(*waited);
    EXPECT_LT(steady_clock::now() - began, seconds(30));
  }
  {
    std::stop_source stop;
    const StopWake wake(stop.get_token());
    std::jthread stopper([&] {
      std::this_thread::sleep_for(milliseconds(100));
      stop.request_stop();
    });
    const auto began = steady_clock::now();
    auto woke = wait_readable(std::span<const int>(), wake, seconds(60));
    ASSERT_TRUE(woke) << woke.error();
    EXPECT_EQ(woke->end, WaitEnd::Stopped);
    EXPECT_LT(steady_clock::now() - began, seconds(30));
    // A stop requested before the wait ends it too.
    auto again = wait_readable(std::span<const int>(), wake, seconds(60));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->end, WaitEnd::Stopped);
  }
  auto timed = wait_readable(-1, std::stop_token(), milliseconds(20));
  ASSERT_TRUE(timed) << timed.error();
  EXPECT_EQ(timed->end, WaitEnd::TimedOut);
  // A wait on the child's end descriptor wakes once the child ends.
  UniqueFd end = child->end_descriptor();
  ASSERT_TRUE(end.valid());
  ASSERT_TRUE(child->terminate());
  auto ended = wait_readable(end.get(), std::stop_token(), seconds(60));
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(ended->end, WaitEnd::Ready);
  ASSERT_TRUE(child->wait_for(seconds(60)));
}

// Waits (bounded) until the process is gone.
bool ends_within(const std::string& id, std::chrono::seconds limit) {
  // The steady clock keeps the limit right even if the system time is changed meanwhile.
  const auto until = std::chrono::steady_clock::now() + limit;
  // Polls by id because the test holds no handle to a grandchild. The process is looked at before
  // the clock, so one that is already gone counts as ended whatever the limit.
  while (process_alive(id)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Starts the helper as a parent of its own "wait" child: the parent and the
// grandchild's process id.
struct Family {
  ChildProcess parent;
  // Kept as the decimal text the helper wrote, which is the form process_alive takes.
  std::string grandchild;
};
Result<Family> start_family(const std::string& option, SpawnOptions options = {}) {
  options.stdout_to = Output::pipe();
  auto parent = start({"parent", option}, std::move(options));
  if (!parent) return fail(parent.error());
  UniqueFd out = parent->take_stdout();
  std::string line;
  char buffer[64];
  // Reads only up to the newline, since the helper keeps running with its output open and reading
  // to the end would block. A read may bring part of the line, such as "12" and then "34\n", so
  // the pieces are collected. A read of 0 bytes means the helper closed its output without
  // finishing the line.
  while (line.find('\n') == std::string::npos) {
    auto n = read_some(out, buffer);
    if (!n || *n == 0) return fail("the helper wrote no process id");
    line.append(buffer, *n);
  }
  return Family{std::move(*parent), line.substr(0, line.find('\n'))};
}

TEST(ChildProcess, AChildEndsWithItsParentWhenAsked) {
  struct Case { std::string option; bool ends; };
  // The "none" case is the control: the grandchild outlives its parent there, so its end in the
  // first case is due to the option and not to the parent's termination alone.
  for (const Case& c : {Case{"end_with_parent", true}, Case{"none", false}}) {
    auto family = start_family(c.option);
    ASSERT_TRUE(family) << family.error();
    EXPECT_TRUE(process_alive(family->grandchild));
    ASSERT_TRUE(family->parent.terminate());
    ASSERT_TRUE(family->parent.wait());
    if (c.ends) {
      EXPECT_TRUE(ends_within(family->grandchild, std::chrono::seconds(60))) << c.option;
    } else {
      EXPECT_TRUE(process_alive(family->grandchild)) << c.option;
      const DWORD id = static_cast<DWORD>(std::stoul(family->grandchild));
      // The survivor would sleep on for minutes, so it is ended here. SYNCHRONIZE is the right
      // that WaitForSingleObject needs, beside the one to terminate. A null handle means it can no
      // longer be opened, and there is nothing to clean up.
      if (HANDLE left = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id)) {
        TerminateProcess(left, 1);
        WaitForSingleObject(left, 60'000);
        CloseHandle(left);
      }
    }
  }
}

// The option ties the child to the life of the parent process, not to the ChildProcess object.
// Moving the child into a scope that closes at once destroys its owner while this process lives
// on.
TEST(ChildProcess, ReleasingAChildThatEndsWithTheParentLeavesItRunning) {
  SpawnOptions options;
  options.end_with_parent = true;
  auto child = start({"wait"}, options);
  ASSERT_TRUE(child) << child.error();
  // Taken before the move below, after which the child can only be reached by this id.
  const std::string id = std::to_string(child->id());
  { ChildProcess released = std::move(*child); }
  EXPECT_TRUE(process_alive(id));
  HANDLE left = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(id)));
  ASSERT_NE(left, nullptr);
  TerminateProcess(left, 1);
  WaitForSingleObject(left, 60'000);
  CloseHandle(left);
}

// The handles this process has open, counted by asking after each value a
// handle can have (Wine's own handle count answers 0).
DWORD open_handles() {
  DWORD count = 0;
  for (std::uintptr_t value = 4; value < (1U << 16); value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}

// A child that ends with the parent and has ended leaves no job handle
// behind: an engine that keeps exiting to be restarted would pile them up.
// The helper here has no console: a console program's console host is in
// its job too and may still be ending when the child is let go, and then
// the job's handle is kept (not shown here).
TEST(ChildProcess, EndedChildrenThatEndWithTheParentLeaveNoHandlesBehind) {
  SpawnOptions options;
  options.end_with_parent = true;
  options.program = helper(L"child_helper_windowed.exe");
  options.arguments = {"exit", "0"};
  auto run_one = [&] {
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(child->wait());
  };
  run_one();  // whatever the first start opens once
  const DWORD before = open_handles();
  for (int i = 0; i < 40; ++i) run_one();
  const DWORD after = open_handles();
  EXPECT_LT(after, before + 10) << before << " handles before, " << after << " after";
}

TEST(ChildProcess, OwnProcessGroupEndsTheChildsChildrenToo) {
  SpawnOptions options;
  options.own_process_group = true;
  for (bool ask : {false, true}) {
    // The grandchild is started with "none", so nothing but the group around its parent can end
    // it. Both rounds use the same options, once for terminate and once for ask_to_end.
    auto family = start_family("none", options);
    ASSERT_TRUE(family) << family.error();
    EXPECT_TRUE(process_alive(family->grandchild));
    ASSERT_TRUE(ask ? family->parent.ask_to_end() : family->parent.terminate());
    auto status = family->parent.wait();
    ASSERT_TRUE(status) << status.error();
    // Asking has the same outcome here as terminating: the helper's parent mode ends with code 1,
    // not with the 0 it returns by itself.
    EXPECT_EQ(status->code, 1);
    EXPECT_TRUE(ends_within(family->grandchild, std::chrono::seconds(60))) << ask;
  }
}

TEST(ChildProcess, PipesAllThreeStreams) {
  SpawnOptions options;
  options.stdin_from = Input::Pipe;
  options.stdout_to = Output::pipe();
  options.stderr_to = Output::pipe();
  auto child = start({"echo"}, options);
  ASSERT_TRUE(child) << child.error();
  {
    auto in = child->take_stdin();
    // CR LF, NUL and 0x1a (Ctrl-Z) are bytes a text-mode stream would change or stop at. The
    // length of 22 is the literal's 21 characters plus its closing NUL, so a NUL at the very end
    // is tested as well.
    ASSERT_TRUE(write_all(in, std::string("line one\r\nbytes\0\x1a end", 22)));
  }  // closing our end is the child's end of input
  auto out = child->take_stdout();
  auto err = child->take_stderr();
  // Emptying one pipe before the other works because the helper writes just four bytes to standard
  // error. A child that filled that pipe would block while this side still waited on standard
  // output.
  auto text = read_all(out);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, std::string("line one\r\nbytes\0\x1a end", 22));
  auto err_text = read_all(err);
  ASSERT_TRUE(err_text);
  EXPECT_EQ(*err_text, "|err");
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

TEST(ChildProcess, StandardOutputAndErrorToOneFile) {
  // The process id keeps test programs that run at the same time out of each other's folder.
  auto folder = std::filesystem::temp_directory_path() / ("zv-child-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(folder);
  auto path = folder / "out.txt";
  {
    auto file = open_for_output(path);
    ASSERT_TRUE(file) << file.error();
    auto input = open_for_output(folder / "in.txt");
    ASSERT_TRUE(input && write_all(*input, "from a file"));
    input->reset();
    auto in = ReadFile::open(folder / "in.txt");
    ASSERT_TRUE(in);
    SpawnOptions options;
    options.stdout_to = Output::file(*file);
    options.stderr_to = Output::file(*file);
    auto child = start({"echo"}, options);  // standard input is NUL
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(child->wait());
  }
  auto text = read_text_file(path);
  ASSERT_TRUE(text) << text.error();
  // Standard input ends at once, so the helper copies nothing and only its standard error text
  // reaches the file.
  EXPECT_EQ(*text, "|err");
  // Wine closes an ended child's handles a moment after the child counts as
  // ended (Windows does so before): the file may stay in use that long.
  std::error_code removed;
  // At most 200 tries of 50 ms, about ten seconds. The error_code overload reports a file still in
  // use instead of throwing.
  for (int tries = 0; tries < 200; ++tries) {
    std::filesystem::remove_all(folder, removed);
    if (!removed) break;
    Sleep(50);
  }
  EXPECT_FALSE(removed) << removed.message();
}

TEST(ChildProcess, StandardInputFromAMemoryFileThatGoesWithItsLastHandle) {
  std::filesystem::path where;
  {
    auto file = memory_file("zv-test", "secret lines\nnever kept\n");
    ASSERT_TRUE(file) << file.error();
    wchar_t name[MAX_PATH + 1];
    // Only borrowed: the handle still belongs to the file's descriptor and must not be closed
    // here.
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(file->get()));
    // The path has to be asked for while the file is open; it is used after the block to see that
    // the file is gone.
    ASSERT_NE(GetFinalPathNameByHandleW(handle, name, MAX_PATH, FILE_NAME_NORMALIZED), 0u);
    where = name;
    SpawnOptions options;
    options.stdin_from = Input::File;
    // The options hold a pointer, so the file has to outlive the spawn. With Input::File and a
    // null pointer, as further down, the start is refused.
    options.stdin_file = &*file;
    EXPECT_EQ(output_of({"echo"}, options), "secret lines\nnever kept\n");
    options.stdin_file = nullptr;
    EXPECT_FALSE(start({"echo"}, options));
  }
  // Wine may close an ended child's copy a moment after it counts as ended.
  bool gone = false;
  for (int tries = 0; tries < 200 && !gone; ++tries) {
    gone = GetFileAttributesW(where.c_str()) == INVALID_FILE_ATTRIBUTES;
    if (!gone) Sleep(50);
  }
  EXPECT_TRUE(gone) << where.string() << " is still there";
}

TEST(ChildProcess, EnvironmentAdditionsReplaceWithoutRegardToCase) {
  SetEnvironmentVariableW(L"ZV_TEST_INHERITED", L"from parent");
  EXPECT_EQ(output_of({"env", "ZV_TEST_INHERITED"}), "from parent");
  SpawnOptions options;
  // Windows compares variable names without regard to case, so both entries and the inherited
  // variable are one and the same. The later entry wins: neither "first" nor "from parent" may
  // show.
  options.environment = {{"zv_test_inherited", "first"}, {"ZV_TEST_INHERITED", "réplacé"}};
  EXPECT_EQ(output_of({"env", "ZV_TEST_INHERITED"}, options), "réplacé");
  options.environment = {{"ZV_TEST_EMPTY", ""}};
  // Set but empty differs from not set: the helper writes "<unset>" only when Windows reports that
  // the variable was not found.
  EXPECT_EQ(output_of({"env", "ZV_TEST_EMPTY"}, options), "");
  EXPECT_EQ(output_of({"env", "ZV_TEST_NEVER_SET"}), "<unset>");
  // An environment block stores NAME=value, so this entry would read as a variable BAD with the
  // value "NAME=x".
  options.environment = {{"BAD=NAME", "x"}};
  EXPECT_FALSE(start({"exit", "0"}, options));
  // A null value removes the variable from this process, so that children of later tests do not
  // inherit it.
  SetEnvironmentVariableW(L"ZV_TEST_INHERITED", nullptr);
}

// An inheritable handle the parent holds (here the writing end of a pipe)
// must not reach a child: once the parent closes its copy, the reading end
// sees the pipe broken although the child still runs.
TEST(ChildProcess, NoOtherHandleReachesTheChild) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
  // Started while the writing end is still open and inheritable, the only time at which it could
  // leak.
  auto child = start({"wait"});
  ASSERT_TRUE(child) << child.error();
  CloseHandle(write_end);
  DWORD available = 0;
  // Peeking returns at once, whereas a read would block if a child did hold the writing end. The
  // error is saved on the next line before another call can change it.
  const BOOL peeked = PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr);
  const DWORD error = GetLastError();
  EXPECT_FALSE(peeked);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
  ASSERT_TRUE(child->terminate());
  ASSERT_TRUE(child->wait());
  CloseHandle(read_end);
}

// The check above can see a leak: a child started the plain way, inheriting
// every inheritable handle, keeps the pipe open.
TEST(ChildProcess, LeakCheckSeesAPlainlyInheritedHandle) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
  // The path is quoted for the sake of blanks. The line is a modifiable string because
  // CreateProcessW may write into the buffer it is given.
  std::wstring line = L"\"" + helper().wstring() + L"\" wait";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &startup, &info));
  // From here on the child's inherited copy is the only writing end, so a successful peek proves
  // that the child holds it.
  CloseHandle(write_end);
  DWORD available = 0;
  EXPECT_TRUE(PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr));
  TerminateProcess(info.hProcess, 1);
  WaitForSingleObject(info.hProcess, 60'000);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  CloseHandle(read_end);
}

TEST(ChildProcess, MissingProgramFails) {
  SpawnOptions options;
  options.program = helper().parent_path() / "no-such-program.exe";
  EXPECT_FALSE(ChildProcess::spawn(options));
  // A bare name without a folder, unlike the full path above, has to be looked up first; the error
  // has to say that nothing was found.
  options.program = "zv-no-such-program-on-path";
  auto missing = ChildProcess::spawn(options);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("not found"), std::string::npos);
}

// Batch files are run by cmd.exe, which reads the line by its own rules, so the quoting checked
// above would not keep "&calc" from being taken as a command. The script exists and the message is
// checked, so the refusal is not merely about a missing file. The .CMD name shows that the case of
// the extension does not matter.
TEST(ChildProcess, RefusesBatchFiles) {
  const auto folder = std::filesystem::temp_directory_path();
  for (const char* name : {"zv-test.bat", "zv-test.CMD"}) {
    const auto script = folder / name;
    { std::ofstream(script) << "@echo hi\r\n"; }
    SpawnOptions options;
    options.program = script;
    options.arguments = {"&calc"};
    auto child = ChildProcess::spawn(options);
    ASSERT_FALSE(child) << name;
    EXPECT_NE(child.error().find("batch file"), std::string::npos);
    std::filesystem::remove(script);
  }
}

TEST(ProcessAlive, OnlyDecimalIdsOfRunningProcesses) {
  EXPECT_TRUE(process_alive(std::to_string(GetCurrentProcessId())));
  // "+4" and " 4" matter because 4 is the id of the Windows System process, so a lenient number
  // parser would find it running. 99999999999 does not fit the 32 bits of a process id.
  for (const char* text : {"", "0", "-1", "+4", "12x", "99999999999", " 4"})
    EXPECT_FALSE(process_alive(text)) << text;
}

}  // namespace
}  // namespace zv::platform
