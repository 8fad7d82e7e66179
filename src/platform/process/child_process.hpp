#pragma once
// Every child program of the shell is started and owned through ChildProcess.
//
// Exit status: a child that ends on its own reports its exit code. A child
// ended by terminate() reports exit code 1, as forced termination does on
// Windows, so the page and the watchdog see the same value on every platform.
// A child that dies of a signal on its own (a crash) reports no exit code:
// ExitStatus::code is empty and ExitStatus::signal names the signal; callers
// treat that as an ordinary failure that is not 0, 3 or 75.
//
// A ChildProcess is not thread-safe: one owner at a time (the callers keep it
// in a lock-guarded slot when several threads may reach it). Its destructor
// never kills: a child that is still running is released and reaped in the
// background when it ends, so no zombie remains.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/unique_fd.hpp"

namespace zv::platform {

enum class Input {
  Null,
  Pipe,
  Inherit,
  File,  // SpawnOptions::stdin_file
};

// Where a child's standard output or standard error goes.
class Output {
 public:
  static Output null() { return Output(Kind::Null, -1); }
  static Output pipe() { return Output(Kind::Pipe, -1); }
  static Output inherit() { return Output(Kind::Inherit, -1); }
  // A file the caller opened (see open_for_output); the descriptor is only
  // borrowed and must stay open until spawn returns. Standard output and
  // standard error may name the same file.
  static Output file(const UniqueFd& fd) { return Output(Kind::File, fd.get()); }

  enum class Kind { Null, Pipe, Inherit, File };
  Kind kind() const { return kind_; }
  int fd() const { return fd_; }

 private:
  Output(Kind kind, int fd) : kind_(kind), fd_(fd) {}
  Kind kind_;
  int fd_;
};

struct SpawnOptions {
  // A path, or a bare name looked up on PATH.
  std::filesystem::path program;
  // Each reaches the child as one argument, exactly as given; no shell.
  std::vector<std::string> arguments;
  // Empty: the shell's own working folder.
  std::filesystem::path working_dir;
  // Added on top of the inherited environment, replacing variables of the
  // same name. An empty value sets the variable with no value.
  std::vector<std::pair<std::string, std::string>> environment;
  Input stdin_from = Input::Null;
  // With Input::File: a file the caller opened (borrowed; it must stay open
  // until spawn returns). The child reads it from its current offset.
  const UniqueFd* stdin_file = nullptr;
  Output stdout_to = Output::null();
  Output stderr_to = Output::null();
  // Windows opens no console window for the child; no effect on Linux.
  bool no_console_window = true;
  // The child is asked to end (SIGTERM, so a server can shut down cleanly)
  // as soon as this program ends, however it ends (a crash, kill -9).
  bool end_with_parent = false;
  // With end_with_parent: until started() is called, this program's end
  // kills the child at once (SIGKILL), which it cannot ignore, rather than
  // asking it to end: a server early in its start may not act on the
  // request yet and would outlive the program. Afterwards the request stays
  // its clean shutdown. (Windows' job ends the child either way.)
  bool killed_with_parent_while_starting = false;
  // The files and folders the child makes are its user's alone (a umask
  // of 077), whatever modes it asks for.
  bool private_files = false;
  // The child leads a process group of its own, and terminate() and
  // ask_to_end() reach every process in it (a script's own children).
  // With end_with_parent as well, the whole group ends with this program:
  // a small keeper process stands between the two (its exit status is the
  // child's), and a request to end it ends the whole group at once.
  bool own_process_group = false;
  // Work that must not slow the user's: the child gets the processor and
  // the disk only when others leave them (Linux: nice 10 and the idle disk
  // class; Windows: below-normal priority, which also lowers its disk and
  // memory priority).
  bool background = false;
};

struct ExitStatus {
  std::optional<int> code;  // empty when a signal ended the child on its own
  int signal = 0;           // the signal in that case
  bool success() const { return code == 0; }
};

class ChildProcess {
 public:
  static Result<ChildProcess> spawn(const SpawnOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // The child's process id.
  long id() const { return pid_; }

  // Asks without waiting: the exit status once the child has ended.
  Result<std::optional<ExitStatus>> try_wait();
  // Waits until the child ends (no limit).
  Result<ExitStatus> wait();
  // Waits at most limit: the exit status, or nothing while it still runs.
  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit);
  // The same, and a stop request on the token ends the wait at once (with
  // nothing, as the limit would). The wait wakes on the child's end itself,
  // never on a tick.
  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit,
                                             const std::stop_token& token);
  // A descriptor that becomes readable once the child has ended (a process
  // descriptor), for waits that must not hold the child itself: another
  // thread waits on it while the owner keeps the child (wait_readable).
  // Invalid once the child was reaped, or when the system gives none.
  UniqueFd end_descriptor() const;
  // Forced termination (SIGKILL). Fails when the child was already reaped.
  Status terminate();
  // A request to end (SIGTERM) that the child may act on cleanly; its exit
  // status is then its own. Fails when the child was already reaped.
  Status ask_to_end();

  // The child is past the start in which it might ignore a request to end
  // (see SpawnOptions::killed_with_parent_while_starting); from now on this
  // program's end asks it to end. Also done when the owner goes.
  void started();

  // The shell's ends of the pipes asked for; each can be taken once.
  UniqueFd take_stdin() { return std::move(stdin_); }
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

 private:
  ChildProcess(long pid, bool group) : pid_(pid), group_(group) {}
  ExitStatus decode(int wait_status) const;
  void release();
  Status signal(int signal_number);

  // What the platform keeps of a child besides its id (on Windows its
  // process and job handles, so the id cannot pass to another process while
  // the child is ours); nothing on Linux.
  struct Native;
  struct NativeDeleter {
    void operator()(Native* native) const;
  };

  long pid_ = -1;
  std::unique_ptr<Native, NativeDeleter> native_;
  bool group_ = false;
  bool terminated_ = false;
  std::optional<ExitStatus> status_;
  UniqueFd stdin_, stdout_, stderr_;
};


}  // namespace zv::platform
