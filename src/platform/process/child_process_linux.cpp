#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include "platform/process/pidfd_linux.hpp"
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "platform/os_error.hpp"
#include "platform/process/child_process.hpp"
#include "platform/system_call_linux.hpp"
#include "platform/process/stop_wait.hpp"

extern char** environ;

namespace zv::platform {

namespace {

// A child's pipe closing under us must be an error value, not the death of
// the shell, so the shell ignores SIGPIPE once it starts children with pipes.
void ignore_broken_pipes() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

struct Pipe {
  UniqueFd read, write;
};

// Fills an out-parameter: GCC 12 warns falsely (-Wfree-nonheap-object) on a
// std::expected holding this move-only pair.
Status make_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_os_error());
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
  return {};
}

bool valid_name(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The inherited environment with the additions applied, later additions
// replacing earlier entries of the same name.
Result<std::vector<std::string>> build_environment(
    const std::vector<std::pair<std::string, std::string>>& additions) {
  std::set<std::string_view> replaced;
  for (const auto& [name, value] : additions) {
    if (!valid_name(name)) return fail("invalid environment variable name: " + name);
    if (value.find('\0') != std::string::npos)
      return fail("invalid value for environment variable " + name);
    replaced.insert(name);
  }
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    if (eq != std::string_view::npos && replaced.contains(text.substr(0, eq))) continue;
    entries.emplace_back(text);
  }
  for (std::size_t i = 0; i < additions.size(); ++i) {
    bool later_same = false;
    for (std::size_t j = i + 1; j < additions.size(); ++j)
      later_same = later_same || additions[j].first == additions[i].first;
    if (!later_same) entries.push_back(additions[i].first + "=" + additions[i].second);
  }
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// What one of the child's standard streams becomes: /dev/null, a descriptor
// of the shell's, or the shell's own stream (Inherit).
struct StreamAction {
  enum class Kind { Inherit, Null, Dup } kind = Kind::Inherit;
  int source = -1;
};

// Everything the child needs, prepared in the shell before the child exists:
// between fork and exec nothing may allocate.
struct LaunchPlan {
  std::vector<std::string> argv_strings, env_strings;
  std::vector<char*> argv, envp;
  std::string program;  // a path, or a bare name for posix_spawnp
  StreamAction streams[3];
  std::string working_dir;
  bool end_with_parent = false;
  bool private_files = false;
  bool own_process_group = false;
  bool background = false;
  // A guarded start: the child waits on this pipe before it runs its program,
  // until its guard exists, and gives up if this program ends first.
  int hold_read = -1, hold_write = -1;
  // The shell's ends of pipes and the child's ends, closed once the child runs.
  UniqueFd stdin_parent, stdout_parent, stderr_parent;
  std::vector<UniqueFd> child_ends;
};

Status plan_output(const Output& output, StreamAction& action, UniqueFd& parent_end,
                   std::vector<UniqueFd>& child_ends) {
  switch (output.kind()) {
    case Output::Kind::Inherit:
      action.kind = StreamAction::Kind::Inherit;
      return {};
    case Output::Kind::Null:
      action.kind = StreamAction::Kind::Null;
      return {};
    case Output::Kind::File:
      if (output.fd() < 0) return fail("invalid output file for the child");
      action = {StreamAction::Kind::Dup, output.fd()};
      return {};
    case Output::Kind::Pipe: {
      Pipe pipe;
      if (auto made = make_pipe(pipe); !made) return made;
      action = {StreamAction::Kind::Dup, pipe.write.get()};
      child_ends.push_back(std::move(pipe.write));
      parent_end = std::move(pipe.read);
      return {};
    }
  }
  return {};
}

// Fills an out-parameter for the same GCC warning as make_pipe.
Status make_plan(const SpawnOptions& options, LaunchPlan& plan) {
  if (options.program.empty()) return fail("no program to start");
  switch (options.stdin_from) {
    case Input::Inherit:
      break;
    case Input::Null:
      plan.streams[0].kind = StreamAction::Kind::Null;
      break;
    case Input::File:
      if (options.stdin_file == nullptr || !options.stdin_file->valid())
        return fail("invalid input file for the child");
      plan.streams[0] = {StreamAction::Kind::Dup, options.stdin_file->get()};
      break;
    case Input::Pipe: {
      Pipe pipe;
      if (auto made = make_pipe(pipe); !made) return made;
      plan.streams[0] = {StreamAction::Kind::Dup, pipe.read.get()};
      plan.child_ends.push_back(std::move(pipe.read));
      plan.stdin_parent = std::move(pipe.write);
      break;
    }
  }
  if (auto out = plan_output(options.stdout_to, plan.streams[1], plan.stdout_parent,
                             plan.child_ends);
      !out)
    return out;
  if (auto err = plan_output(options.stderr_to, plan.streams[2], plan.stderr_parent,
                             plan.child_ends);
      !err)
    return err;

  auto environment = build_environment(options.environment);
  if (!environment) return fail(environment.error());
  plan.env_strings = std::move(*environment);
  plan.program = options.program.string();
  plan.argv_strings.push_back(plan.program);
  for (const auto& argument : options.arguments) {
    if (argument.find('\0') != std::string::npos)
      return fail("an argument for the child holds a NUL character");
    plan.argv_strings.push_back(argument);
  }
  plan.argv = pointers(plan.argv_strings);
  plan.envp = pointers(plan.env_strings);
  plan.working_dir = options.working_dir.string();
  plan.end_with_parent = options.end_with_parent;
  plan.private_files = options.private_files;
  plan.own_process_group = options.own_process_group;
  plan.background = options.background;
  return {};
}

// Owners of posix_spawn's two C objects.
class SpawnActions {
 public:
  SpawnActions() { rc_ = posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() {
    if (rc_ == 0) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  int init_result() const { return rc_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  int rc_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { rc_ = posix_spawnattr_init(&attr_); }
  ~SpawnAttributes() {
    if (rc_ == 0) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  int init_result() const { return rc_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  int rc_;
};

// Every call's result counts: the first failure is the message.
class Calls {
 public:
  void operator()(int rc) {
    if (first_error_ == 0 && rc != 0) first_error_ = rc;
  }
  Status status() const {
    if (first_error_ != 0) return fail(os_error(first_error_));
    return {};
  }

 private:
  int first_error_ = 0;
};

Result<long> spawn_with_posix_spawn(LaunchPlan& plan) {
  SpawnActions actions;
  SpawnAttributes attributes;
  if (actions.init_result() != 0) return fail(os_error_text(actions.init_result()));
  if (attributes.init_result() != 0) return fail(os_error_text(attributes.init_result()));
  Calls call;
  for (int target = 0; target < 3; ++target) {
    const StreamAction& stream = plan.streams[target];
    if (stream.kind == StreamAction::Kind::Null)
      call(posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null",
                                            target == 0 ? O_RDONLY : O_WRONLY, 0));
    else if (stream.kind == StreamAction::Kind::Dup)
      call(posix_spawn_file_actions_adddup2(actions.get(), stream.source, target));
  }
  if (!plan.working_dir.empty())
    call(posix_spawn_file_actions_addchdir_np(actions.get(), plan.working_dir.c_str()));
  // Nothing of the shell's beyond the three standard streams reaches the
  // child, whatever a library opened without close-on-exec.
  call(posix_spawn_file_actions_addclosefrom_np(actions.get(), 3));

  // The child starts with no blocked signals and default dispositions, even
  // though the shell ignores SIGPIPE and its threads may block signals.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  call(posix_spawnattr_setsigmask(attributes.get(), &none));
  call(posix_spawnattr_setsigdefault(attributes.get(), &all));
  call(posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  if (auto ready = call.status(); !ready) return fail(ready.error());

  pid_t pid = -1;
  const bool search_path = plan.program.find('/') == std::string::npos;
  const int rc = search_path ? posix_spawnp(&pid, plan.argv[0], actions.get(), attributes.get(),
                                            plan.argv.data(), plan.envp.data())
                             : posix_spawn(&pid, plan.argv[0], actions.get(), attributes.get(),
                                           plan.argv.data(), plan.envp.data());
  if (rc != 0) return fail(os_error(rc));
  return static_cast<long>(pid);
}

// Where a bare program name is found on PATH, as posix_spawnp would look;
// the name itself when nothing is found (exec then reports the error).
std::string resolve_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/bin:/usr/bin";
  while (true) {
    const auto colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    const std::string candidate =
        (folder.empty() ? std::string(".") : std::string(folder)) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return program;
    folders.remove_prefix(colon + 1);
  }
}

// Sends errno through the report pipe and ends the child.
[[noreturn]] void child_failed(int report) {
  const int error = errno;
  (void)!::write(report, &error, sizeof error);
  ::_exit(127);
}

// A child that leads its own group and must end with the program stays
// behind as the group's keeper: the parent-death signal reaches only the
// process the program forked, not what a script starts in turn (the set-up
// tool's own server lived on for seconds after the program was killed). The
// keeper forks the program to run, waits, and passes its end on as its own;
// a request to end it (the program's death among them) ends the whole group
// at once. Returns in the process that goes on to exec; the keeper never
// returns.
void keep_group(int report) {
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGTERM);
  sigaddset(&watched, SIGCHLD);
  // Blocked before the fork, so neither signal can come before the wait.
  if (::sigprocmask(SIG_BLOCK, &watched, nullptr) != 0) child_failed(report);
  const pid_t worker = ::fork();
  if (worker < 0) child_failed(report);
  if (worker == 0) return;
  // The keeper holds nothing of the program's: the worker reports its own
  // exec failure, and the pipes close when the worker's ends do.
  ::close_range(0, ~0U, 0);
  for (;;) {
    siginfo_t info;
    if (::sigwaitinfo(&watched, &info) < 0) continue;
    if (info.si_signo == SIGTERM) ::kill(0, SIGKILL);
    int status = 0;
    const pid_t ended = ::waitpid(worker, &status, WNOHANG);
    if (ended != worker) continue;
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
    // Ended by a signal: the keeper ends the same way, so the program sees it.
    const int signal_number = WTERMSIG(status);
    ::signal(signal_number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::kill(::getpid(), signal_number);
    ::_exit(128 + signal_number);
  }
}

// Nice 10 (or the shell's own, when that is lower still) and the idle disk
// class (ioprio_set has no wrapper in glibc). Both are plain system calls;
// a kernel that refuses either leaves the child at its ordinary priority
// rather than not starting it.
void lower_priority() {
  constexpr int background_nice = 10;
  constexpr long ioprio_who_process = 1, ioprio_class_idle = 3, ioprio_class_shift = 13;
  const int now = ::getpriority(PRIO_PROCESS, 0);
  if (now < background_nice) (void)::setpriority(PRIO_PROCESS, 0, background_nice);
  (void)::syscall(SYS_ioprio_set, ioprio_who_process, 0L, ioprio_class_idle << ioprio_class_shift);
}

// The child's side of fork: only async-signal-safe calls until exec. A
// failure sends errno through the report pipe and ends the child.
[[noreturn]] void child_after_fork(const LaunchPlan& plan, const char* program, int report,
                                   pid_t parent) {
  auto give_up = [report]() { child_failed(report); };
  // SIGTERM once the thread that forked (a thread that lives as long as the
  // program) is gone; if the program ended before this call, end at once.
  if (plan.end_with_parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) give_up();
    if (::getppid() != parent) ::_exit(127);
  }
  if (plan.hold_read >= 0) {
    // Only this program may let the child go: a program that ends before its
    // guard exists leaves no child running.
    ::close(plan.hold_write);
    char go = 0;
    ssize_t n;
    do n = ::read(plan.hold_read, &go, 1);
    while (n < 0 && errno == EINTR);
    if (n != 1) ::_exit(127);
    ::close(plan.hold_read);
  }
  if (plan.private_files) ::umask(077);
  if (plan.background) lower_priority();
  if (plan.own_process_group && ::setpgid(0, 0) != 0) give_up();
  if (plan.end_with_parent && plan.own_process_group) keep_group(report);
  for (int target = 0; target < 3; ++target) {
    const StreamAction& stream = plan.streams[target];
    if (stream.kind == StreamAction::Kind::Null) {
      const int fd = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
      if (fd < 0) give_up();
      if (fd != target && (::dup2(fd, target) < 0 || ::close(fd) != 0)) give_up();
    } else if (stream.kind == StreamAction::Kind::Dup) {
      if (stream.source == target) {
        if (::fcntl(target, F_SETFD, 0) != 0) give_up();
      } else if (::dup2(stream.source, target) < 0) {
        give_up();
      }
    }
  }
  if (!plan.working_dir.empty() && ::chdir(plan.working_dir.c_str()) != 0) give_up();
  sigset_t none;
  sigemptyset(&none);
  if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) give_up();
  for (int number = 1; number < NSIG; ++number) ::signal(number, SIG_DFL);
  // The report pipe is close-on-exec and stays open up to the exec itself.
  ::close_range(3, report - 1, 0);
  ::close_range(report + 1, ~0U, 0);
  ::execve(program, plan.argv.data(), plan.envp.data());
  child_failed(report);
}

// The thread that forks children which must end with the program: a
// parent-death signal follows the thread that made the child, not the
// process, so that thread must live as long as the program does. It is
// never joined; it ends with the process.
class LongLivedThread {
 public:
  static LongLivedThread& instance() {
    // Never destroyed: the thread may still wait on it while the program exits.
    static LongLivedThread* thread = new LongLivedThread();
    return *thread;
  }

  // Runs job on the thread and returns once it has run.
  void run(const std::function<void()>& job) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = ++submitted_;
    jobs_.push_back(&job);
    changed_.notify_all();
    changed_.wait(lock, [&] { return done_ >= ticket; });
  }

 private:
  LongLivedThread() {
    std::thread([this] { serve(); }).detach();
  }
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return !jobs_.empty(); });
      const std::function<void()>* job = jobs_.front();
      jobs_.pop_front();
      // Forking takes only a moment; the lock keeps the queue simple.
      (*job)();
      ++done_;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;  // guards jobs_, submitted_ and done_
  std::condition_variable changed_;
  std::deque<const std::function<void()>*> jobs_;
  std::uint64_t submitted_ = 0, done_ = 0;
};

Result<UniqueFd> guard_child(long pid);

// With guard, the child's guard is made before the child may run its
// program, and its line is handed back.
Result<long> spawn_with_fork(LaunchPlan& plan, UniqueFd* guard = nullptr) {
  const std::string program = resolve_program(plan.program);
  Pipe report;
  if (auto made = make_pipe(report); !made) return fail(made.error());
  Pipe hold;
  if (guard != nullptr) {
    if (auto made = make_pipe(hold); !made) return fail(made.error());
    plan.hold_read = hold.read.get();
    plan.hold_write = hold.write.get();
  }
  // The report pipe's write end must not be one of the child's standard
  // streams (it is closed by exec); a pipe made now is above them.
  Result<long> outcome = fail("the child was not started");
  LongLivedThread::instance().run([&] {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
      outcome = fail(last_os_error());
      return;
    }
    if (pid == 0) child_after_fork(plan, program.c_str(), report.write.get(), parent);
    // Also here, so that no signal to the group can come before the child's own call.
    if (plan.own_process_group) (void)::setpgid(pid, pid);
    outcome = static_cast<long>(pid);
  });
  if (!outcome) return outcome;
  report.write.reset();
  if (guard != nullptr) {
    hold.read.reset();
    plan.hold_read = plan.hold_write = -1;
    auto line = guard_child(*outcome);
    if (!line) {
      // The child is still held: it never ran its program.
      (void)::kill(static_cast<pid_t>(*outcome), SIGKILL);
      int ignored = 0;
      (void)retry_interrupted([&] { return ::waitpid(static_cast<pid_t>(*outcome), &ignored, 0); });
      return fail("could not guard the child's start: " + line.error());
    }
    const char go = 1;
    (void)retry_interrupted([&] { return ::write(hold.write.get(), &go, 1); });
    hold.write.reset();
    *guard = std::move(*line);
  }
  int error = 0;
  const ssize_t n = retry_interrupted([&] { return ::read(report.read.get(), &error, sizeof error); });
  if (n == static_cast<ssize_t>(sizeof error)) {
    int ignored = 0;
    (void)retry_interrupted([&] { return ::waitpid(static_cast<pid_t>(*outcome), &ignored, 0); });
    return fail(os_error(error));
  }
  return outcome;
}

}  // namespace

// A child here is its id, and while it starts the line to its guard.
struct ChildProcess::Native {
  UniqueFd guard;
  // Tells the guard to go without killing: one byte, then the line closes.
  void release_guard() {
    if (!guard.valid()) return;
    const char done = 1;
    (void)retry_interrupted([&] { return ::write(guard.get(), &done, 1); });
    guard.reset();
  }
};
void ChildProcess::NativeDeleter::operator()(Native* native) const {
  if (native != nullptr) native->release_guard();
  delete native;
}

// The guard of a child that must not outlive this program while it starts:
// a small process, adopted by the system at once, that waits on a pipe only
// this program writes to. A byte tells it the child has started and it goes;
// the end of the pipe without one (this program ended, however it ended,
// since the kernel closes the pipe then) makes it kill the child through its
// process descriptor, which cannot name another process. Between the forks
// only async-signal-safe calls run.
namespace {
Result<UniqueFd> guard_child(long pid) {
  // A guard that was killed must not take this program along on the write.
  ignore_broken_pipes();
  UniqueFd child(open_pidfd(pid));
  if (!child.valid()) return fail(last_os_error());
  Pipe line;
  if (auto made = make_pipe(line); !made) return fail(made.error());
  const int read_end = line.read.get(), child_fd = child.get();
  const pid_t middle = ::_Fork();
  if (middle < 0) return fail(last_os_error());
  if (middle == 0) {
    // The middle process ends at once, so the guard is nobody's child here.
    if (::_Fork() != 0) ::_exit(0);
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    const int keep_line = ::fcntl(read_end, F_DUPFD, 100);
    const int keep_child = ::fcntl(child_fd, F_DUPFD, 100);
    if (keep_line < 0 || keep_child < 0 || ::dup2(keep_line, 0) < 0 || ::dup2(keep_child, 1) < 0)
      ::_exit(1);
    ::close_range(2, ~0U, 0);
    (void)!::chdir("/");
    char done = 0;
    ssize_t n;
    do n = ::read(0, &done, 1);
    while (n < 0 && errno == EINTR);
    if (n != 1) (void)send_signal_by_pidfd(1, SIGKILL);
    ::_exit(0);
  }
  int ignored = 0;
  (void)retry_interrupted([&] { return ::waitpid(middle, &ignored, 0); });
  return std::move(line.write);
}
}  // namespace

Result<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
  if (options.stdin_from == Input::Pipe || options.stdout_to.kind() == Output::Kind::Pipe ||
      options.stderr_to.kind() == Output::Kind::Pipe)
    ignore_broken_pipes();
  LaunchPlan plan;
  if (auto made = make_plan(options, plan); !made) return fail(made.error());
  // posix_spawn can set neither a parent-death signal, a umask nor a
  // priority; fork can, at some cost in a large program, so it is used only
  // where asked.
  const bool fork_needed = options.end_with_parent || options.private_files ||
                           options.own_process_group || options.background;
  const bool guarded = options.end_with_parent && options.killed_with_parent_while_starting;
  UniqueFd guard;
  auto pid = fork_needed ? spawn_with_fork(plan, guarded ? &guard : nullptr)
                         : spawn_with_posix_spawn(plan);
  if (!pid) return fail(pid.error());

  ChildProcess child(*pid, options.own_process_group);
  if (guarded) child.native_.reset(new Native{std::move(guard)});
  child.stdin_ = std::move(plan.stdin_parent);
  child.stdout_ = std::move(plan.stdout_parent);
  child.stderr_ = std::move(plan.stderr_parent);
  return child;  // the child's ends close with the plan, so the parent ends see end-of-file
}

void ChildProcess::started() {
  if (native_) native_->release_guard();
}

void ChildProcess::release() {
  if (pid_ <= 0 || status_) return;
  int wait_status = 0;
  if (::waitpid(static_cast<pid_t>(pid_), &wait_status, WNOHANG) != 0)
    return;  // reaped or not ours
  // Still running: reap it whenever it ends, without anyone waiting for it.
  std::thread([pid = static_cast<pid_t>(pid_)] {
    int ignored = 0;
    (void)retry_interrupted([&] { return ::waitpid(pid, &ignored, 0); });
  }).detach();
  pid_ = -1;
}

ExitStatus ChildProcess::decode(int wait_status) const {
  if (WIFEXITED(wait_status)) return ExitStatus{WEXITSTATUS(wait_status), 0};
  int signal_number = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
  if (terminated_ && signal_number == SIGKILL) return ExitStatus{1, 0};
  return ExitStatus{std::nullopt, signal_number};
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return fail("no child process");
  int wait_status = 0;
  const pid_t rc = retry_interrupted(
      [&] { return ::waitpid(static_cast<pid_t>(pid_), &wait_status, WNOHANG); });
  if (rc < 0) return fail(last_os_error());
  if (rc == 0) return std::optional<ExitStatus>();
  status_ = decode(wait_status);
  return status_;
}

Result<ExitStatus> ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return fail("no child process");
  int wait_status = 0;
  const pid_t rc =
      retry_interrupted([&] { return ::waitpid(static_cast<pid_t>(pid_), &wait_status, 0); });
  if (rc < 0) return fail(last_os_error());
  status_ = decode(wait_status);
  return *status_;
}

Result<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  return wait_for(limit, std::stop_token());
}

Result<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds limit,
                                                         const std::stop_token& token) {
  auto ended = try_wait();
  if (!ended || ended->has_value()) return ended;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A process descriptor becomes readable when the child ends: no polling.
  UniqueFd handle(open_pidfd(pid_));
  const StopWake wake(token);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || wake.stop_requested()) return try_wait();
    if (handle) {
      auto woke = wait_readable({handle.get()}, wake, left);
      if (!woke) return fail(woke.error());
    } else {
      // Without process descriptors (an old kernel): short naps.
      (void)wait_readable(std::span<const int>(), wake,
                          std::min(left, std::chrono::milliseconds(10)));
    }
    ended = try_wait();
    if (!ended || ended->has_value()) return ended;
  }
}

UniqueFd ChildProcess::end_descriptor() const {
  // Once reaped, the id may belong to another process.
  if (pid_ <= 0 || status_) return UniqueFd();
  return UniqueFd(open_pidfd(pid_));
}

Status ChildProcess::signal(int signal_number) {
  if (pid_ <= 0) return fail("no child process");
  // Once reaped, the id may belong to another process: never signal it.
  if (status_) return fail("the process has already ended");
  // The child is not reaped yet, so its id (and its group's) is still its own.
  const pid_t target = static_cast<pid_t>(group_ ? -pid_ : pid_);
  if (::kill(target, signal_number) != 0) return fail(last_os_error());
  return {};
}

Status ChildProcess::terminate() {
  auto sent = signal(SIGKILL);
  if (sent) terminated_ = true;
  return sent;
}

Status ChildProcess::ask_to_end() { return signal(SIGTERM); }

}  // namespace zv::platform
