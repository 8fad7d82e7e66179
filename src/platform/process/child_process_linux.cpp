#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "platform/os_error.hpp"
#include "platform/process/child_process.hpp"

extern char** environ;

namespace zv::platform {

namespace {

// A child's pipe closing under us must be an error value, not the death of
// the shell, so the shell ignores SIGPIPE once it starts children with pipes.
void ignore_broken_pipes() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

class SpawnActions {
 public:
  SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  bool ok_ = false;
};

struct Pipe {
  UniqueFd read, write;
};

// Fills an out-parameter: GCC 12 warns falsely (-Wfree-nonheap-object) on a
// std::expected holding this move-only pair.
Status make_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_os_error_text());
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

// Adds the file action for one of the child's standard streams. A pipe's
// child end goes into child_ends, closed in the parent once the child runs;
// its parent end is returned.
Result<UniqueFd> redirect_output(SpawnActions& actions, const Output& output, int target,
                                 std::vector<UniqueFd>& child_ends) {
  int rc = 0;
  switch (output.kind()) {
    case Output::Kind::Inherit:
      return UniqueFd();
    case Output::Kind::Null:
      rc = posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", O_WRONLY, 0);
      break;
    case Output::Kind::File:
      if (output.fd() < 0) return fail("invalid output file for the child");
      rc = posix_spawn_file_actions_adddup2(actions.get(), output.fd(), target);
      break;
    case Output::Kind::Pipe: {
      Pipe pipe;
      if (auto made = make_pipe(pipe); !made) return fail(made.error());
      rc = posix_spawn_file_actions_adddup2(actions.get(), pipe.write.get(), target);
      if (rc != 0) return fail(os_error_text(rc));
      child_ends.push_back(std::move(pipe.write));
      return std::move(pipe.read);
    }
  }
  if (rc != 0) return fail(os_error_text(rc));
  return UniqueFd();
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
  if (options.program.empty()) return fail("no program to start");
  if (options.stdin_from == Input::Pipe || options.stdout_to.kind() == Output::Kind::Pipe ||
      options.stderr_to.kind() == Output::Kind::Pipe)
    ignore_broken_pipes();

  SpawnActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return fail(os_error_text(ENOMEM));

  std::vector<UniqueFd> child_ends;
  UniqueFd stdin_parent;
  int rc = 0;
  switch (options.stdin_from) {
    case Input::Inherit:
      break;
    case Input::Null:
      rc = posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
      break;
    case Input::File:
      if (options.stdin_file == nullptr || !options.stdin_file->valid())
        return fail("invalid input file for the child");
      rc = posix_spawn_file_actions_adddup2(actions.get(), options.stdin_file->get(), 0);
      break;
    case Input::Pipe: {
      Pipe pipe;
      if (auto made = make_pipe(pipe); !made) return fail(made.error());
      rc = posix_spawn_file_actions_adddup2(actions.get(), pipe.read.get(), 0);
      child_ends.push_back(std::move(pipe.read));
      stdin_parent = std::move(pipe.write);
      break;
    }
  }
  if (rc != 0) return fail(os_error_text(rc));
  auto stdout_parent = redirect_output(actions, options.stdout_to, 1, child_ends);
  if (!stdout_parent) return fail(stdout_parent.error());
  auto stderr_parent = redirect_output(actions, options.stderr_to, 2, child_ends);
  if (!stderr_parent) return fail(stderr_parent.error());

  if (!options.working_dir.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(actions.get(), options.working_dir.c_str());
    if (rc != 0) return fail(os_error_text(rc));
  }
  // Nothing of the shell's beyond the three standard streams reaches the
  // child, whatever a library opened without close-on-exec.
  rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  if (rc != 0) return fail(os_error_text(rc));

  // The child starts with no blocked signals and default dispositions, even
  // though the shell ignores SIGPIPE and its threads may block signals.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(attributes.get(), &none);
  posix_spawnattr_setsigdefault(attributes.get(), &all);
  posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  auto environment = build_environment(options.environment);
  if (!environment) return fail(environment.error());
  std::vector<std::string> argv_strings;
  argv_strings.reserve(options.arguments.size() + 1);
  argv_strings.push_back(options.program.string());
  for (const auto& argument : options.arguments) {
    if (argument.find('\0') != std::string::npos)
      return fail("an argument for the child holds a NUL character");
    argv_strings.push_back(argument);
  }
  auto argv = pointers(argv_strings);
  auto envp = pointers(*environment);

  pid_t pid = -1;
  const bool search_path = options.program.string().find('/') == std::string::npos;
  rc = search_path ? posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(),
                                  envp.data())
                   : posix_spawn(&pid, argv[0], actions.get(), attributes.get(), argv.data(),
                                 envp.data());
  if (rc != 0) return fail(os_error_text(rc));

  ChildProcess child(pid);
  child.stdin_ = std::move(stdin_parent);
  child.stdout_ = std::move(*stdout_parent);
  child.stderr_ = std::move(*stderr_parent);
  return child;  // child_ends close here, so the parent ends see end-of-file
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      terminated_(other.terminated_),
      status_(std::move(other.status_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    terminated_ = other.terminated_;
    status_ = std::move(other.status_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  if (pid_ <= 0 || status_) return;
  int wait_status = 0;
  if (::waitpid(pid_, &wait_status, WNOHANG) != 0) return;  // reaped or not ours
  // Still running: reap it whenever it ends, without anyone waiting for it.
  std::thread([pid = pid_] {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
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
  pid_t rc;
  do rc = ::waitpid(pid_, &wait_status, WNOHANG);
  while (rc < 0 && errno == EINTR);
  if (rc < 0) return fail(last_os_error_text());
  if (rc == 0) return std::optional<ExitStatus>();
  status_ = decode(wait_status);
  return status_;
}

Result<ExitStatus> ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return fail("no child process");
  int wait_status = 0;
  pid_t rc;
  do rc = ::waitpid(pid_, &wait_status, 0);
  while (rc < 0 && errno == EINTR);
  if (rc < 0) return fail(last_os_error_text());
  status_ = decode(wait_status);
  return *status_;
}

Status ChildProcess::terminate() {
  if (pid_ <= 0) return fail("no child process");
  // Once reaped, the id may belong to another process: never signal it.
  if (status_) return fail("the process has already ended");
  if (::kill(pid_, SIGKILL) != 0) return fail(last_os_error_text());
  terminated_ = true;
  return {};
}

}  // namespace zv::platform
