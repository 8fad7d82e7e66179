#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <stop_token>
#include <cwctype>
#include <vector>

#include "platform/os_error_windows.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/command_line_windows.hpp"
#include "platform/process/process_descriptor_windows.hpp"
#include "platform/wide_text_windows.hpp"

// Windows children: CreateProcessW with a command line joined by the quoting
// rules the child's parser undoes, no console window, and an explicit list of
// the handles the child inherits (its three standard streams and nothing
// else, even while other threads start children of their own).
//
// A child started with end_with_parent or own_process_group runs in a job
// object of its own. With end_with_parent the job kills its processes when its
// last handle closes, and that handle is kept open until this program ends,
// however it ends, so the system closes it then. With own_process_group,
// terminate() and ask_to_end() end the whole job (a script's own children).
// Windows has no request to end that a program without windows can act on
// (console control events need a shared console, which CREATE_NO_WINDOW
// children lack): ask_to_end() is a forced end, with exit code 1.
// private_files has no effect: new files take the access list of their
// folder, and the program's folders are private already.

namespace zv::platform {

namespace {

// A Windows handle owned here; closed on destruction.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  ~UniqueHandle() { reset(); }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = handle;
  }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HANDLE handle_ = nullptr;
};

// A job for one child: killing its processes when its last handle closes
// (end_with_parent) or only grouping them (own_process_group).
Result<UniqueHandle> make_job(bool kill_on_close) {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return fail(last_windows_error());
  if (kill_on_close) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits))
      return fail(last_windows_error());
  }
  return job;
}

// An inheritable copy of a handle, for the child's handle list only.
Result<UniqueHandle> inheritable_copy(HANDLE source) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return fail(last_windows_error());
  return UniqueHandle(copy);
}

Result<UniqueHandle> open_null_device(bool for_writing) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE handle = CreateFileW(L"NUL", for_writing ? GENERIC_WRITE : GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(last_windows_error());
  return UniqueHandle(handle);
}

// A pipe whose child end is inheritable and whose parent end becomes a C
// runtime descriptor (what UniqueFd owns).
struct Pipe {
  UniqueHandle child_end;
  UniqueFd parent_end;
};

Status make_pipe(Pipe& pipe, bool child_reads) {
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, nullptr, 0)) return fail(last_windows_error());
  UniqueHandle read_owned(read_end), write_owned(write_end);
  auto child = inheritable_copy(child_reads ? read_end : write_end);
  if (!child) return fail(child.error());
  HANDLE parent = child_reads ? write_owned.release() : read_owned.release();
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(parent),
                                 _O_BINARY | (child_reads ? _O_WRONLY : _O_RDONLY));
  if (fd < 0) {
    CloseHandle(parent);
    return fail("no descriptor for the child's pipe");
  }
  pipe.child_end = std::move(*child);
  pipe.parent_end = UniqueFd(fd);
  return {};
}

// The child's end of a borrowed descriptor (a file the caller opened).
Result<UniqueHandle> copy_of_fd(int fd) {
  const intptr_t os_handle = fd >= 0 ? _get_osfhandle(fd) : -1;
  if (os_handle == -1) return fail("invalid file for the child");
  return inheritable_copy(reinterpret_cast<HANDLE>(os_handle));
}

Result<UniqueHandle> copy_of_own_stream(DWORD which, bool for_writing) {
  HANDLE own = GetStdHandle(which);
  // A program without a console has no streams to pass on: the child gets NUL.
  if (own == nullptr || own == INVALID_HANDLE_VALUE) return open_null_device(for_writing);
  return inheritable_copy(own);
}

Result<UniqueHandle> output_end(const Output& output, DWORD which, UniqueFd& parent_end) {
  switch (output.kind()) {
    case Output::Kind::Null: return open_null_device(true);
    case Output::Kind::Inherit: return copy_of_own_stream(which, true);
    case Output::Kind::File: return copy_of_fd(output.fd());
    case Output::Kind::Pipe: {
      Pipe pipe;
      if (auto made = make_pipe(pipe, false); !made) return fail(made.error());
      parent_end = std::move(pipe.parent_end);
      return std::move(pipe.child_end);
    }
  }
  return fail("invalid output for the child");
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return std::towupper(x) == std::towupper(y); });
}

// The inherited environment with the additions applied (names compare without
// case, as Windows does), as the sorted block CreateProcessW takes.
Result<std::wstring> build_environment(
    const std::vector<std::pair<std::string, std::string>>& additions) {
  std::vector<std::pair<std::wstring, std::wstring>> wide_additions;
  for (const auto& [name, value] : additions) {
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos)
      return fail("invalid environment variable name: " + name);
    auto wide_name = to_wide(name);
    auto wide_value = to_wide(value);
    if (!wide_name || !wide_value || value.find('\0') != std::string::npos)
      return fail("invalid value for environment variable " + name);
    std::erase_if(wide_additions, [&](const auto& entry) { return same_name(entry.first, *wide_name); });
    wide_additions.emplace_back(std::move(*wide_name), std::move(*wide_value));
  }
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
      std::wstring_view text(entry);
      // Entries such as "=C:=C:\\folder" start with '=': they are kept.
      const auto eq = text.find(L'=', 1);
      const auto name = text.substr(0, eq);
      const bool replaced = std::any_of(wide_additions.begin(), wide_additions.end(),
                                        [&](const auto& a) { return same_name(a.first, name); });
      if (!replaced) entries.emplace_back(text);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : wide_additions) entries.push_back(name + L"=" + value);
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return _wcsicmp(a.c_str(), b.c_str()) < 0;
  });
  std::wstring joined;
  for (const auto& entry : entries) {
    joined += entry;
    joined.push_back(L'\0');
  }
  joined.push_back(L'\0');
  return joined;
}

bool has_separator(std::wstring_view path) {
  return path.find_first_of(L"\\/:") != std::wstring_view::npos;
}

// A bare program name is looked up on PATH only (not in the current folder,
// where Windows would look first), with ".exe" added when it has no suffix.
Result<std::wstring> find_program(const std::filesystem::path& program) {
  std::wstring name = program.wstring();
  if (has_separator(name)) return name;
  if (!program.has_extension()) name += L".exe";
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(size, L'\0');
  if (size > 0) path.resize(GetEnvironmentVariableW(L"PATH", path.data(), size));
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring folder = path.substr(start, end - start);
    start = end + 1;
    if (folder.empty()) continue;
    std::wstring candidate = folder + L"\\" + name;
    const DWORD attributes = GetFileAttributesW(candidate.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
      return candidate;
  }
  return fail("program not found: " + program.string());
}

// The attribute list naming the handles the child may inherit.
class HandleList {
 public:
  Status init(std::vector<HANDLE> handles) {
    std::sort(handles.begin(), handles.end());
    handles.erase(std::unique(handles.begin(), handles.end()), handles.end());
    handles_ = std::move(handles);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buffer_.resize(size);
    auto* list = get();
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return fail(last_windows_error());
    initialised_ = true;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr))
      return fail(last_windows_error());
    return {};
  }
  ~HandleList() {
    if (initialised_) DeleteProcThreadAttributeList(get());
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
  }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> buffer_;
  bool initialised_ = false;
};

// Windows runs a batch file through cmd.exe, which reads the command line by
// rules of its own ('&', '|', '%' act even inside quotes), so no quoting keeps
// an argument from becoming a command there. Children are programs only.
bool is_batch_file(const std::filesystem::path& program) {
  const std::wstring extension = program.extension().wstring();
  return same_name(extension, L".bat") || same_name(extension, L".cmd");
}

}  // namespace

// The child's process handle keeps its id from passing to another process
// while the child is ours; its job (for end_with_parent or
// own_process_group), if any.
struct ChildProcess::Native {
  UniqueHandle process;
  UniqueHandle job;
  bool keep_job = false;  // end_with_parent
};

namespace {

// Whether anything but the child, once it has ended, is in its job; when
// the system cannot say, it counts as yes. A job with no process running
// gains none: only a process in it could start one. A console program's
// console host is in its job too, and may still be ending.
bool job_outlives_child(HANDLE job, HANDLE child) {
  if (WaitForSingleObject(child, 0) != WAIT_OBJECT_0) return true;
  const DWORD child_id = GetProcessId(child);
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[15];
  } ids{};
  if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr))
    return true;
  if (ids.list.NumberOfAssignedProcesses > ids.list.NumberOfProcessIdsInList) return true;
  for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i)
    if (ids.list.ProcessIdList[i] != child_id) return true;
  return false;
}

}  // namespace

// With end_with_parent the job's handle is left open on purpose when the
// child is released while it (or a process in its job) still runs: the
// system closes it when this program ends, however it ends, and the job's
// processes end then. The handle of a job with nothing left running is
// closed: an engine restarted again and again must not leave one each time.
// The job ends the child with this program from its first instruction on.
void ChildProcess::started() {}

void ChildProcess::NativeDeleter::operator()(Native* native) const {
  if (native->keep_job && native->job && job_outlives_child(native->job.get(), native->process.get()))
    (void)native->job.release();
  delete native;
}

Result<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
  if (options.program.empty()) return fail("no program to start");
  auto program = find_program(options.program);
  if (!program) return fail(program.error());
  if (is_batch_file(*program))
    return fail("a batch file cannot be started as a child program: " + options.program.string());

  std::vector<std::wstring> arguments;
  for (const auto& argument : options.arguments) {
    if (argument.find('\0') != std::string::npos)
      return fail("an argument for the child holds a NUL character");
    auto wide = to_wide(argument);
    if (!wide) return fail("an argument for the child is not valid UTF-8");
    arguments.push_back(std::move(*wide));
  }
  auto command_line = join_command_line(*program, arguments);
  if (!command_line) return fail(command_line.error());
  auto environment = build_environment(options.environment);
  if (!environment) return fail(environment.error());

  UniqueFd stdin_parent, stdout_parent, stderr_parent;
  Result<UniqueHandle> child_in = fail("");
  switch (options.stdin_from) {
    case Input::Null: child_in = open_null_device(false); break;
    case Input::Inherit: child_in = copy_of_own_stream(STD_INPUT_HANDLE, false); break;
    case Input::File:
      if (options.stdin_file == nullptr) return fail("invalid input file for the child");
      child_in = copy_of_fd(options.stdin_file->get());
      break;
    case Input::Pipe: {
      Pipe pipe;
      if (auto made = make_pipe(pipe, true); !made) return fail(made.error());
      stdin_parent = std::move(pipe.parent_end);
      child_in = std::move(pipe.child_end);
      break;
    }
  }
  if (!child_in) return fail(child_in.error());
  auto child_out = output_end(options.stdout_to, STD_OUTPUT_HANDLE, stdout_parent);
  if (!child_out) return fail(child_out.error());
  auto child_err = output_end(options.stderr_to, STD_ERROR_HANDLE, stderr_parent);
  if (!child_err) return fail(child_err.error());

  HandleList inherited;
  if (auto made = inherited.init({child_in->get(), child_out->get(), child_err->get()}); !made)
    return fail(made.error());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_in->get();
  startup.StartupInfo.hStdOutput = child_out->get();
  startup.StartupInfo.hStdError = child_err->get();
  startup.lpAttributeList = inherited.get();

  const bool in_job = options.end_with_parent || options.own_process_group;
  UniqueHandle job;
  if (in_job) {
    auto made = make_job(options.end_with_parent);
    if (!made) return fail(made.error());
    job = std::move(*made);
  }

  std::wstring working_dir = options.working_dir.wstring();
  PROCESS_INFORMATION info{};
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  if (options.no_console_window) flags |= CREATE_NO_WINDOW;
  if (options.own_process_group) flags |= CREATE_NEW_PROCESS_GROUP;
  if (options.background) flags |= BELOW_NORMAL_PRIORITY_CLASS;
  // A child for a job starts suspended, so it starts nothing outside the job.
  if (in_job) flags |= CREATE_SUSPENDED;
  if (!CreateProcessW(program->c_str(), command_line->data(), nullptr, nullptr, TRUE, flags,
                      environment->data(), working_dir.empty() ? nullptr : working_dir.c_str(),
                      &startup.StartupInfo, &info))
    return fail(last_windows_error());
  UniqueHandle thread(info.hThread), process(info.hProcess);
  // Wine runs a Linux program named by a Windows path natively, outside its
  // own processes: the call succeeds with a handle that names no process.
  // Such a child could be neither waited for nor ended, so it is not taken
  // as one.
  if (info.dwProcessId == 0 || GetProcessId(process.get()) != info.dwProcessId)
    return fail("the program did not start as a Windows process: " + options.program.string());
  if (in_job) {
    if (!AssignProcessToJobObject(job.get(), process.get())) {
      const std::string error = last_windows_error_text();
      TerminateProcess(process.get(), 1);
      return fail("the child could not join its job: " + error);
    }
    ResumeThread(thread.get());
  }
  ChildProcess child(static_cast<long>(info.dwProcessId), options.own_process_group);
  child.native_.reset(new Native{std::move(process), std::move(job), options.end_with_parent});
  child.stdin_ = std::move(stdin_parent);
  child.stdout_ = std::move(stdout_parent);
  child.stderr_ = std::move(stderr_parent);
  return child;  // the child's ends close here, so the parent ends see end-of-file
}

// Windows keeps no zombies: closing the handle is all a release takes.
void ChildProcess::release() {
  native_.reset();
  pid_ = -1;
}

namespace {

Result<std::optional<ExitStatus>> wait_handle(HANDLE process, DWORD milliseconds) {
  const DWORD waited = WaitForSingleObject(process, milliseconds);
  if (waited == WAIT_TIMEOUT) return std::optional<ExitStatus>();
  if (waited != WAIT_OBJECT_0) return fail(last_windows_error());
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return fail(last_windows_error());
  // Exit codes are 32-bit; a crash shows as an NTSTATUS code such as
  // 0xC0000005, which reads as a negative int like it does on Windows.
  return std::optional<ExitStatus>(ExitStatus{static_cast<int>(code), 0});
}

}  // namespace

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0 || !native_) return fail("no child process");
  auto status = wait_handle(native_->process.get(), 0);
  if (!status) return fail(status.error());
  if (*status) status_ = **status;
  return *status;
}

Result<ExitStatus> ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0 || !native_) return fail("no child process");
  auto status = wait_handle(native_->process.get(), INFINITE);
  if (!status) return fail(status.error());
  if (!*status) return fail("the child did not end");
  status_ = **status;
  return *status_;
}

Result<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  if (status_) return status_;
  if (pid_ <= 0 || !native_) return fail("no child process");
  // Below INFINITE, which would mean no limit.
  const auto ms = std::clamp<long long>(limit.count(), 0, INFINITE - 1);
  auto status = wait_handle(native_->process.get(), static_cast<DWORD>(ms));
  if (!status) return fail(status.error());
  if (*status) status_ = **status;
  return *status;
}

Result<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds limit,
                                                         const std::stop_token& token) {
  if (status_) return status_;
  if (pid_ <= 0 || !native_) return fail("no child process");
  if (!token.stop_possible()) return wait_for(limit);
  if (token.stop_requested()) return try_wait();
  // An event set from the stop request wakes the wait beside the process.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return fail(last_windows_error());
  struct CloseEvent {
    HANDLE event;
    ~CloseEvent() { CloseHandle(event); }
  } close_event{event};
  {
    std::stop_callback on_stop(token, [event] { SetEvent(event); });
    const HANDLE handles[] = {native_->process.get(), event};
    const auto ms = std::clamp<long long>(limit.count(), 0, INFINITE - 1);
    const DWORD waited = WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>(ms));
    if (waited == WAIT_FAILED) return fail(last_windows_error());
  }
  return try_wait();
}

// A descriptor standing for a copy of the child's handle
// (process_descriptor_windows.hpp): a wait on it wakes when the child ends,
// while the owner keeps the child.
UniqueFd ChildProcess::end_descriptor() const {
  if (pid_ <= 0 || !native_) return UniqueFd();
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), native_->process.get(), GetCurrentProcess(), &copy,
                       SYNCHRONIZE, FALSE, 0))
    return UniqueFd();
  auto descriptor = process_descriptor(copy);
  return descriptor ? std::move(*descriptor) : UniqueFd();
}

Status ChildProcess::ask_to_end() {
  // No request to end reaches a windowless child (see the top of this file).
  return terminate();
}

Status ChildProcess::terminate() {
  if (pid_ <= 0 || !native_) return fail("no child process");
  if (status_) return fail("the process has already ended");
  HANDLE process = native_->process.get();
  // The whole group: every process still in the child's job.
  if (HANDLE job = group_ ? native_->job.get() : nullptr; job != nullptr) {
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return {};
    if (!TerminateJobObject(job, 1)) return fail(last_windows_error());
    terminated_ = true;
    return {};
  }
  if (!TerminateProcess(process, 1)) {
    const DWORD error = GetLastError();
    // Ended on its own but not yet waited for: as on Linux, that counts as
    // stopped, and the wait reports the child's own exit code.
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return {};
    return fail(windows_error_text(error));
  }
  terminated_ = true;
  return {};
}

}  // namespace zv::platform
