// Real children through the process owner: arguments, environment,
// redirections, exit codes, forced termination, descriptor hygiene.

#include "platform/process/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "../support/temp_dir.hpp"
#include "platform/fs/file.hpp"
#include "platform/process/process_alive.hpp"

namespace zv::platform {
namespace {

using test::TempDir;

const std::filesystem::path helper = ZV_TEST_CHILD;

// The first argument names what the helper does, the rest are its operands. Standard output is a
// pipe because output_of reads it; a test that wants another target replaces it afterwards.
SpawnOptions helper_with(std::vector<std::string> arguments) {
  SpawnOptions options;
  options.program = helper;
  options.arguments = std::move(arguments);
  options.stdout_to = Output::pipe();
  return options;
}

// Runs the helper to its end and returns its standard output.
std::string output_of(SpawnOptions options) {
  auto child = ChildProcess::spawn(options);
  // EXPECT with a plain return, since gtest's ASSERT macros work only in functions returning void.
  EXPECT_TRUE(child) << child.error();
  if (!child) return {};
  auto out = child->take_stdout();
  // Read to the end before waiting: a child with more output than the pipe holds would block on
  // its write, and a wait placed first would never return.
  auto text = read_all(out);
  auto status = child->wait();
  EXPECT_TRUE(status && status->success());
  return text.value_or("");
}

std::string hex(std::string_view s) {
  std::string out;
  char digits[3];
  // The unsigned char matters: a negative char would widen to ffffff.. and lose its real digits in
  // the three-byte buffer (two digits and the terminator). "it's" gives 69742773.
  for (unsigned char c : s) std::snprintf(digits, sizeof digits, "%02x", c), out += digits;
  return out;
}

TEST(ChildProcess, EachArgumentArrivesWholeWithoutAShell) {
  const std::vector<std::string> awkward = {
      "plain", "two words", "", "\"quoted\"", "it's", "--leading-dashes", "-x",
      "back\\slash", "$HOME", "semi;colon | pipe && more", "*", "tab\there", "new\nline",
      "naïve ₹ 🧾", " "};
  std::string expected;
  // One line of hex for each argument, so an argument holding a newline cannot be taken for two,
  // and the empty one still shows as an empty line.
  for (const auto& a : awkward) expected += hex(a) + "\n";
  std::vector<std::string> arguments = {"args"};
  arguments.insert(arguments.end(), awkward.begin(), awkward.end());
  EXPECT_EQ(output_of(helper_with(arguments)), expected);
}

TEST(ChildProcess, EnvironmentAdditionsSitOnTheInheritedOne) {
  ::setenv("ZV_TEST_INHERITED", "from the shell", 1);
  ::setenv("ZV_TEST_REPLACED", "old", 1);
  auto options = helper_with({"env", "ZV_TEST_INHERITED", "ZV_TEST_REPLACED", "ZV_TEST_EMPTY",
                              "ZV_TEST_TWICE", "ZV_TEST_NEVER"});
  // The value with " = " in it shows that only the first equals sign separates name from value; an
  // empty value must stay distinct from an unset name, and of two entries with one name the later
  // wins.
  options.environment = {{"ZV_TEST_REPLACED", "new = value"},
                         {"ZV_TEST_EMPTY", ""},
                         {"ZV_TEST_TWICE", "first"},
                         {"ZV_TEST_TWICE", "second"}};
  EXPECT_EQ(output_of(options),
            "ZV_TEST_INHERITED=from the shell\nZV_TEST_REPLACED=new = value\nZV_TEST_EMPTY=\n"
            "ZV_TEST_TWICE=second\nZV_TEST_NEVER unset\n");
  ::unsetenv("ZV_TEST_INHERITED");
  ::unsetenv("ZV_TEST_REPLACED");
}

// Neither name can be written as NAME=value: the first leaves nothing before the sign, the second
// would be read back as A with a value starting "B=".
TEST(ChildProcess, InvalidEnvironmentNamesAreRefused) {
  for (const char* name : {"", "A=B"}) {
    auto options = helper_with({"exit", "0"});
    options.environment = {{name, "x"}};
    EXPECT_FALSE(ChildProcess::spawn(options)) << name;
  }
}

TEST(ChildProcess, WorkingFolder) {
  TempDir dir;
  auto options = helper_with({"cwd"});
  options.working_dir = dir.path();
  // The child reports its folder with symbolic links resolved, so the expected path is resolved
  // too.
  EXPECT_EQ(output_of(options), std::filesystem::canonical(dir.path()).string() + "\n");

  options.working_dir = dir / "missing";
  auto child = ChildProcess::spawn(options);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "No such file or directory");
}

TEST(ChildProcess, MissingProgramGivesTheSystemsText) {
  SpawnOptions options;
  options.program = "/nonexistent/zentavo-engine";
  auto child = ChildProcess::spawn(options);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "No such file or directory");
}

TEST(ChildProcess, StandardStreamsToNullDevice) {
  auto options = helper_with({"targets"});
  options.stdout_to = Output::null();
  options.stderr_to = Output::pipe();
  options.stdin_from = Input::Null;
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  auto err = child->take_stderr();
  auto text = read_all(err).value();
  // The helper reports on standard error, the one stream left readable here. A pipe's name ends in
  // an inode number that differs from run to run, so only the start is compared.
  EXPECT_TRUE(text.starts_with("0 /dev/null\n1 /dev/null\n2 pipe:[")) << text;
  EXPECT_TRUE(child->wait()->success());
}

TEST(ChildProcess, StandardInputFromAPipe) {
  auto options = helper_with({"cat"});
  options.stdin_from = Input::Pipe;
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  // More than a pipe's buffer, so writing and reading must both make progress.
  std::string big(1 << 20, 'z');
  // The thread owns the write end and must close it: cat ends only at the end of its input, and
  // read_all below returns only once cat has closed its output. `big` is borrowed, which the join
  // before the end of the test allows.
  std::thread writer([in = child->take_stdin(), &big]() mutable {
    EXPECT_TRUE(write_all(in, big));
    in.reset();  // the end of input
  });
  auto out = child->take_stdout();
  auto echoed = read_all(out);
  writer.join();
  EXPECT_EQ(echoed.value().size(), big.size());
  EXPECT_TRUE(child->wait()->success());
}

TEST(ChildProcess, StandardInputFromAMemoryFile) {
  auto file = memory_file("zv-test", "secret lines\nnever on a disk\n");
  ASSERT_TRUE(file) << file.error();
  auto options = helper_with({"cat"});
  options.stdin_from = Input::File;
  // Only a pointer is stored, so the file has to stay open until spawn has run.
  options.stdin_file = &*file;
  EXPECT_EQ(output_of(options), "secret lines\nnever on a disk\n");
  // Asking for Input::File without giving a file is refused at spawn.
  options.stdin_file = nullptr;
  EXPECT_FALSE(ChildProcess::spawn(options));
}

TEST(ChildProcess, NullInputReadsAsEmpty) {
  auto options = helper_with({"cat"});
  options.stdin_from = Input::Null;
  EXPECT_EQ(output_of(options), "");
}

TEST(ChildProcess, OutputAndErrorIntoOneFile) {
  TempDir dir;
  auto log = open_for_output(dir / "install.log");
  ASSERT_TRUE(log);
  auto options = helper_with({"both", "to output\n", "to error\n"});
  // Both streams lead to one open file, so the second text must land after the first and not over
  // it.
  options.stdout_to = Output::file(*log);
  options.stderr_to = Output::file(*log);
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  log->reset();  // the child holds its own copies
  EXPECT_TRUE(child->wait()->success());
  EXPECT_EQ(test::read_file(dir / "install.log"), "to output\nto error\n");
}

TEST(ChildProcess, InheritedErrorGoesWhereTheShellsGoes) {
  TempDir dir;
  auto file = open_for_output(dir / "stderr.txt");
  ASSERT_TRUE(file);
  // Text still buffered belongs to the old target and must leave before descriptor 2 is switched.
  std::fflush(stderr);
  UniqueFd saved(::dup(2));
  ::dup2(file->get(), 2);
  auto options = helper_with({"err", "inherited\n"});
  options.stderr_to = Output::inherit();
  auto child = ChildProcess::spawn(options);
  ::dup2(saved.get(), 2);
  // Checked only after descriptor 2 is restored: a failed ASSERT returns at once and would
  // otherwise leave the rest of the run writing its errors into the temporary file.
  ASSERT_TRUE(child);
  EXPECT_TRUE(child->wait()->success());
  EXPECT_EQ(test::read_file(dir / "stderr.txt"), "inherited\n");
}

TEST(ChildProcess, NoDescriptorOfTheShellLeaks) {
  // A descriptor opened without close-on-exec, as a careless library might.
  int leaky = ::open("/dev/null", O_RDONLY);
  // A number below 3 would be replaced by the child's own standard streams and prove nothing.
  ASSERT_GE(leaky, 3);
  TempDir dir;
  auto log = open_for_output(dir / "log");
  auto options = helper_with({"fds"});
  options.stdin_from = Input::Pipe;
  options.stderr_to = Output::file(*log);
  EXPECT_EQ(output_of(options), "0\n1\n2\n");
  ::close(leaky);
}

TEST(ChildProcess, ExitCodes) {
  // An exit status has eight bits, so 255 is the largest that can arrive unchanged.
  for (int code : {0, 1, 3, 75, 255}) {
    auto options = helper_with({"exit", std::to_string(code)});
    options.stdout_to = Output::null();
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child);
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, code);
    // Asking again gives the same answer without touching the reaped id.
    EXPECT_EQ(child->try_wait().value()->code, code);
  }
}

TEST(ChildProcess, ACrashOnItsOwnHasNoExitCode) {
  auto options = helper_with({"abort"});
  options.stdout_to = Output::null();
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  auto status = child->wait();
  ASSERT_TRUE(status);
  // A signal's end leaves the code empty and fills `signal` instead, so success() cannot be
  // mistaken for exit code 0.
  EXPECT_FALSE(status->code);
  EXPECT_EQ(status->signal, SIGABRT);
  EXPECT_FALSE(status->success());
}

TEST(ChildProcess, ForcedTerminationReportsExitCodeOne) {
  auto options = helper_with({"sleep", "60000"});
  options.stdout_to = Output::null();
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  // Two layers: the outer value says that asking worked, the empty inner one that the child is
  // still running.
  EXPECT_FALSE(child->try_wait().value().has_value());
  EXPECT_TRUE(process_alive(std::to_string(child->id())));
  ASSERT_TRUE(child->terminate());
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 1);
  // Once reaped the id may be reused: terminating again must not signal it.
  EXPECT_FALSE(child->terminate());
  EXPECT_FALSE(process_alive(std::to_string(child->id())));
}

// Waits (bounded) until the process has ended but is not reaped yet.
bool ended_unreaped(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

TEST(ChildProcess, TerminatingAChildThatAlreadyEndedKeepsItsCode) {
  auto options = helper_with({"exit", "3"});
  options.stdout_to = Output::null();
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  // Without this wait the termination could hit a child still running, which would report 1
  // instead of its own 3.
  ASSERT_TRUE(ended_unreaped(child->id()));
  (void)child->terminate();  // ended but not reaped yet
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 3);
}

TEST(ChildProcess, ReleasedChildRunsOnAndIsReapedWhenItEnds) {
  pid_t pid;
  {
    auto options = helper_with({"sleep", "300"});
    options.stdout_to = Output::null();
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child);
    pid = child->id();
  }
  EXPECT_TRUE(process_alive(std::to_string(pid)));
  // Looks at /proc rather than process_alive, which is already false for a zombie; the entry
  // disappears only when the child is reaped. Allows about 5 s.
  for (int i = 0; i < 50 && std::filesystem::exists("/proc/" + std::to_string(pid)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid))) << "left a zombie";
}

TEST(ProcessAlive, OnlyExactLiveIds) {
  EXPECT_TRUE(process_alive(std::to_string(::getpid())));
  EXPECT_TRUE(process_alive("1"));
  // Only plain decimal digits count, with no sign or blank around them; the last number is beyond
  // what a 32-bit process id can hold.
  for (const char* text : {"", "0", "-1", "+1", " 1", "1 ", "abc", "12abc", "99999999999"})
    EXPECT_FALSE(process_alive(text)) << '"' << text << '"';
}

TEST(ProcessAlive, AnEndedChildNotYetReapedIsNotAlive) {
  auto options = helper_with({"exit", "0"});
  options.stdout_to = Output::null();
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  ASSERT_TRUE(ended_unreaped(child->id()));
  EXPECT_FALSE(process_alive(std::to_string(child->id())));
  (void)child->wait();
}

}  // namespace
}  // namespace zv::platform

namespace zv::platform {
namespace {

// The options that need fork (a parent-death signal, a umask, a process
// group) give the same child as posix_spawn does.
TEST(ChildProcess, TheForkPathBehavesAsTheOrdinaryOne) {
  TempDir dir;
  for (bool forked : {false, true}) {
    SCOPED_TRACE(forked ? "fork" : "posix_spawn");
    // All three options are switched together, so the first round uses none of them and the second
    // uses them all.
    auto with = [forked](SpawnOptions options) {
      options.end_with_parent = forked;
      options.private_files = forked;
      options.own_process_group = forked;
      return options;
    };
    EXPECT_EQ(output_of(with(helper_with({"args", "a b", ""}))), hex("a b") + "\n" + "\n");
    auto env = helper_with({"env", "ZV_ONE"});
    env.environment = {{"ZV_ONE", "1"}};
    EXPECT_EQ(output_of(with(env)), "ZV_ONE=1\n");
    auto cwd = helper_with({"cwd"});
    cwd.working_dir = dir.path();
    EXPECT_EQ(output_of(with(cwd)), dir.path().string() + "\n");
    auto fds = helper_with({"fds"});
    EXPECT_EQ(output_of(with(fds)), "0\n1\n2\n");
    // The failure has to come back from spawn itself, even where the program is only looked up
    // after the fork.
    auto missing = ChildProcess::spawn(with({.program = dir / "no-such-program"}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    // A bare name without a slash is looked up in PATH.
    auto by_name = ChildProcess::spawn(with({.program = "true"}));
    ASSERT_TRUE(by_name) << by_name.error();
    auto status = by_name->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
  }
}

// A background child (a backup's dump) yields the processor and the disk;
// an ordinary one keeps the shell's priority.
TEST(ChildProcess, ABackgroundChildRunsAtLowProcessorAndIdleDiskPriority) {
  for (bool background : {false, true}) {
    SCOPED_TRACE(background ? "background" : "ordinary");
    // The shell reports on itself: first its disk class from ionice, then field 19 of its stat
    // line, the nice value.
    SpawnOptions options{.program = "/bin/sh",
                         .arguments = {"-c", "ionice -p $$; cut -d' ' -f19 /proc/$$/stat"},
                         .stdout_to = Output::pipe(),
                         .background = background};
    const std::string out = output_of(options);
    const int shells_nice = ::getpriority(PRIO_PROCESS, 0);
    EXPECT_EQ(out.starts_with("idle\n"), background) << out;
    // A background child gets a nice value of at least 10 but never a better priority than the
    // test's own: from 0 it runs at 10, from 15 it stays at 15.
    EXPECT_EQ(out.substr(out.find('\n') + 1),
              std::to_string(background ? std::max(shells_nice, 10) : shells_nice) + "\n")
        << out;
  }
}

TEST(ChildProcess, WaitForIsBoundedAndAskToEndSendsARequest) {
  auto child = ChildProcess::spawn({.program = helper, .arguments = {"sleep", "60000"}});
  ASSERT_TRUE(child) << child.error();
  auto running = child->wait_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value());
  ASSERT_TRUE(child->ask_to_end());
  auto ended = child->wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(ended);
  ASSERT_TRUE(ended->has_value());
  // The same sleeping helper reports code 1 after terminate(); here the signal itself shows, with
  // no code.
  EXPECT_FALSE((*ended)->code);  // a request, not a forced termination
  EXPECT_EQ((*ended)->signal, SIGTERM);
  EXPECT_FALSE(child->ask_to_end()) << "an ended child is never signalled";
}

TEST(ChildProcess, AGroupLeadersTerminationReachesItsChildren) {
  TempDir dir;
  const auto pid_file = dir / "grandchild";
  // The shell starts the helper in the background, writes its id to the file and waits, so the
  // group holds a leader and a process this test did not spawn itself.
  auto child = ChildProcess::spawn({
      .program = "/bin/sh",
      .arguments = {"-c", "'" + helper.string() + "' sleep 60000 & echo $! > '" +
                              pid_file.string() + "'; wait"},
      .own_process_group = true,
  });
  ASSERT_TRUE(child) << child.error();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The newline is the sign that the whole id is written; the file exists, still empty, before
  // echo has run.
  while (test::read_file(pid_file).find('\n') == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string grandchild =
      test::read_file(pid_file).substr(0, test::read_file(pid_file).find('\n'));
  ASSERT_TRUE(process_alive(grandchild)) << grandchild;
  ASSERT_TRUE(child->terminate());
  ASSERT_TRUE(child->wait());
  bool gone = false;
  // The grandchild is not this process's child and cannot be waited for, so it is polled, for
  // about 30 s at most. An unreaped one already counts as gone.
  for (int i = 0; i < 3000 && !gone; ++i) {
    gone = !process_alive(grandchild);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the script's own child was left running";
}

}  // namespace
}  // namespace zv::platform
