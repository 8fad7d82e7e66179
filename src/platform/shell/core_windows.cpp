// The shell's shared core on Windows: the hand-off to the main thread's
// message loop and its end. The window list is window_registry.cpp.

#include <windows.h>

#include <algorithm>
#include <deque>
#include <mutex>

#include "platform/shell/core_windows.hpp"

namespace zv::shell::detail {

namespace {

constexpr UINT run_tasks_message = WM_APP + 1;

// A message-only window of the main thread and the tasks handed to it. A
// thread appends under the lock and posts one message when the queue was
// empty; each message runs one task, outside the lock, and leaves a message
// for the next. One a turn keeps the order posted even when a task runs a
// message loop of its own (a message dialog): the tasks after it run in that
// loop, in order, where a batch taken whole would let tasks posted later
// overtake the rest of the batch.
struct HandOff {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;  // guarded by mutex
  HWND window = nullptr;                    // guarded by mutex

  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == run_tasks_message) {
      instance().run_next();
      return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  static HandOff& instance() {
    static HandOff hand_off;
    return hand_off;
  }

  void run_next() {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex);
      if (tasks.empty()) return;
      task = std::move(tasks.front());
      tasks.pop_front();
      if (!tasks.empty() && window != nullptr) PostMessageW(window, run_tasks_message, 0, 0);
    }
    task();
  }

  // Main thread, once.
  void open() {
    static const wchar_t* class_name = L"ZentavoHandOff";
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &HandOff::procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = class_name;
    RegisterClassExW(&window_class);
    HWND made = CreateWindowExW(0, class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                window_class.hInstance, nullptr);
    std::lock_guard lock(mutex);
    window = made;
    if (window != nullptr && !tasks.empty()) PostMessageW(window, run_tasks_message, 0, 0);
  }

  void post(std::function<void()> task) {
    std::lock_guard lock(mutex);
    const bool was_empty = tasks.empty();
    tasks.push_back(std::move(task));
    if (was_empty && window != nullptr) PostMessageW(window, run_tasks_message, 0, 0);
  }

  // Main thread, once the loop has ended.
  void drop_queued() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex);
      dropped.swap(tasks);
    }
  }  // freed here, outside the lock, on this thread
};

}  // namespace

void open_hand_off() {
  static std::once_flag once;
  std::call_once(once, [] { HandOff::instance().open(); });
}

void post_to_main(std::function<void()> task) { HandOff::instance().post(std::move(task)); }

void drop_queued_tasks() { HandOff::instance().drop_queued(); }

Core::~Core() {
  for (HICON icon : icons) DestroyIcon(icon);
}

void Core::quit_loop() {
  if (loop_running) PostQuitMessage(0);
}

}  // namespace zv::shell::detail
