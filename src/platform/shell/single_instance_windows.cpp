// The single-instance guard on Windows: a named mutex held by the running
// instance and a named pipe it answers on, both named with the identifier and
// the user's SID and made for this user alone. A second launch finds the
// mutex, connects to the pipe, checks that the instance answering runs as
// the same user (a guard of another user is never trusted), asks it to
// present its window and ends.

#include <windows.h>
#include <sddl.h>

#include <chrono>
#include <stop_token>

#include "common/task.hpp"
#include "platform/os_error_windows.hpp"
#include "platform/shell/core_windows.hpp"
#include "platform/shell/single_instance.hpp"
#include "platform/wide_text_windows.hpp"

namespace zv::shell {

namespace {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }
  void reset() {
    if (h_ != nullptr) CloseHandle(std::exchange(h_, nullptr));
  }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_ = nullptr;
};

constexpr char present_request = 'P';
constexpr char presented_reply = 'K';

// The SID of the user a process runs as, as text ("S-1-5-21-…").
Result<std::wstring> user_sid_of(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return fail(platform::last_windows_error_text());
  Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
    return fail(platform::last_windows_error_text());
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
    return fail(platform::last_windows_error_text());
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

Result<std::wstring> user_sid_of_process(DWORD pid) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return fail(platform::last_windows_error_text());
  return user_sid_of(process.get());
}

// Objects only this user may open.
struct UserOnly {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  ~UserOnly() {
    if (descriptor != nullptr) LocalFree(descriptor);
  }
  Status make(const std::wstring& sid) {
    const std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                              nullptr))
      return fail(platform::last_windows_error_text());
    attributes.lpSecurityDescriptor = descriptor;
    return {};
  }
};

// Second launch: asks the running instance to present its window.
Status ask_to_present(const std::wstring& pipe_name, const std::wstring& sid) {
  Handle pipe;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!pipe) {
    pipe = Handle(CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe) break;
    const DWORD error = GetLastError();
    if ((error != ERROR_PIPE_BUSY && error != ERROR_FILE_NOT_FOUND) ||
        std::chrono::steady_clock::now() >= deadline)
      return fail(platform::windows_error_text(error));
    // The running instance is between two answers, or still starting.
    WaitNamedPipeW(pipe_name.c_str(), 250);
    if (error == ERROR_FILE_NOT_FOUND) Sleep(100);
  }
  ULONG server = 0;
  if (!GetNamedPipeServerProcessId(pipe.get(), &server)) return fail(platform::last_windows_error_text());
  auto server_sid = user_sid_of_process(server);
  if (!server_sid || *server_sid != sid) return fail("the running instance is another user's");
  // The shop owner started this launch, so it may bring a window to the
  // front; the running instance may not by itself (the system keeps the
  // foreground for the process the user last used). This one hands it on.
  AllowSetForegroundWindow(server);
  DWORD moved = 0;
  if (!WriteFile(pipe.get(), &present_request, 1, &moved, nullptr) || moved != 1)
    return fail(platform::last_windows_error_text());
  char reply = 0;
  if (!ReadFile(pipe.get(), &reply, 1, &moved, nullptr) || moved != 1 || reply != presented_reply)
    return fail("the running instance did not answer");
  return {};
}

}  // namespace

struct SingleInstanceGuard::State {
  Handle mutex;
  std::wstring pipe_name;
  std::wstring sid;
  Task listener;
};

SingleInstanceGuard::SingleInstanceGuard(std::unique_ptr<State> state) : state_(std::move(state)) {}

SingleInstanceGuard::~SingleInstanceGuard() { release(); }

Result<std::variant<std::unique_ptr<SingleInstanceGuard>, AnotherInstance>> SingleInstanceGuard::acquire(
    std::string_view identifier) {
  auto sid = user_sid_of(GetCurrentProcess());
  if (!sid) return fail("the user could not be identified: " + sid.error());
  auto name = platform::to_wide(identifier);
  if (!name) return fail(name.error());
  UserOnly user_only;
  if (auto made = user_only.make(*sid); !made) return fail(made.error());

  auto state = std::make_unique<State>();
  state->sid = *sid;
  state->pipe_name = L"\\\\.\\pipe\\" + *name + L"-" + *sid;
  const std::wstring mutex_name = L"Local\\" + *name + L"-" + *sid;
  state->mutex = Handle(CreateMutexW(&user_only.attributes, FALSE, mutex_name.c_str()));
  const DWORD error = GetLastError();
  if (!state->mutex) {
    // Someone else made an object of that name that this user may not open.
    if (error == ERROR_ACCESS_DENIED) return fail("Zentavo is already running but does not answer");
    return fail("the single-instance guard could not be made: " + platform::windows_error_text(error));
  }
  if (error == ERROR_ALREADY_EXISTS) {
    if (auto asked = ask_to_present(state->pipe_name, state->sid); !asked)
      return fail("Zentavo is already running but does not answer: " + asked.error());
    return AnotherInstance{};
  }
  return std::unique_ptr<SingleInstanceGuard>(new SingleInstanceGuard(std::move(state)));
}

void SingleInstanceGuard::listen(std::function<void()> on_second_launch) {
  if (!state_ || state_->listener.joinable()) return;
  auto task = Task::start("single-instance", [pipe_name = state_->pipe_name, sid = state_->sid,
                                              on_second_launch = std::move(on_second_launch)](
                                                 std::stop_token stop) {
    UserOnly user_only;
    if (!user_only.make(sid)) return;
    Handle stopped(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle connected(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stopped || !connected) return;
    std::stop_callback wake(stop, [event = stopped.get()] { SetEvent(event); });
    bool first = true;
    while (!stop.stop_requested()) {
      Handle pipe(CreateNamedPipeW(
          pipe_name.c_str(),
          PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 16, 16, 0,
          &user_only.attributes));
      if (!pipe) return;
      first = false;
      OVERLAPPED overlapped{};
      overlapped.hEvent = connected.get();
      ResetEvent(connected.get());
      if (!ConnectNamedPipe(pipe.get(), &overlapped)) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
          HANDLE events[] = {stopped.get(), connected.get()};
          if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
            CancelIoEx(pipe.get(), &overlapped);
            return;
          }
        } else if (error != ERROR_PIPE_CONNECTED) {
          continue;
        }
      }
      // A second launch of this user (the pipe admits no one else): one
      // byte asks, one byte answers once the request is handed on; the pipe
      // is let go once the other side has closed it (or after two seconds),
      // so the answer is not discarded unread.
      auto finish_io = [&](BOOL started, OVERLAPPED& io, DWORD& moved) {
        if (!started && GetLastError() != ERROR_IO_PENDING) return false;
        HANDLE events[] = {stopped.get(), connected.get()};
        if (WaitForMultipleObjects(2, events, FALSE, 2000) != WAIT_OBJECT_0 + 1) {
          CancelIoEx(pipe.get(), &io);
          GetOverlappedResult(pipe.get(), &io, &moved, TRUE);
          return false;
        }
        return GetOverlappedResult(pipe.get(), &io, &moved, FALSE) != FALSE;
      };
      char request = 0;
      DWORD moved = 0;
      OVERLAPPED io{};
      io.hEvent = connected.get();
      ResetEvent(connected.get());
      if (finish_io(ReadFile(pipe.get(), &request, 1, nullptr, &io), io, moved) && moved == 1 &&
          request == present_request) {
        detail::post_to_main(on_second_launch);
        io = OVERLAPPED{};
        io.hEvent = connected.get();
        ResetEvent(connected.get());
        if (finish_io(WriteFile(pipe.get(), &presented_reply, 1, nullptr, &io), io, moved)) {
          io = OVERLAPPED{};
          io.hEvent = connected.get();
          ResetEvent(connected.get());
          char end = 0;
          (void)finish_io(ReadFile(pipe.get(), &end, 1, nullptr, &io), io, moved);
        }
      }
      DisconnectNamedPipe(pipe.get());
    }
  });
  if (task) state_->listener = std::move(*task);
}

void SingleInstanceGuard::release() {
  if (!state_) return;
  if (state_->listener.joinable()) (void)state_->listener.stop_and_join(std::chrono::seconds(2));
  state_->mutex.reset();
  state_.reset();
}

}  // namespace zv::shell
