// The Windows shell's hand-off to the main thread: tasks run in the order
// they were handed over, one a turn of the message loop, also while one of
// them runs a message loop of its own as a message dialog does.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/shell/core_windows.hpp"

namespace zv::shell::detail {
namespace {

// Runs this thread's messages until done or a bound of 30 s passes.
bool pump_until(const bool& done) {
  const ULONGLONG deadline = GetTickCount64() + 30000;
  MSG message;
  while (!done) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    while (!done && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  return true;
}

TEST(HandOff, KeepsTheOrderWhileATaskRunsALoopOfItsOwn) {
  open_hand_off();
  std::vector<std::string> order;
  bool answered = false, all_done = false;
  post_to_main([&] {
    order.push_back("the dialog opens");
    // Handed over while the dialog is open: a reply, a channel's message.
    post_to_main([&] {
      order.push_back("handed over while it is open");
      answered = true;
    });
    // The dialog's own loop, until the owner answers.
    EXPECT_TRUE(pump_until(answered));
    order.push_back("the dialog closes");
  });
  post_to_main([&] { order.push_back("handed over before it opened"); });
  post_to_main([&] { all_done = true; });
  ASSERT_TRUE(pump_until(all_done));
  ASSERT_TRUE(pump_until(answered));
  const std::vector<std::string> expected{"the dialog opens", "handed over before it opened",
                                          "handed over while it is open", "the dialog closes"};
  EXPECT_EQ(order, expected);
}

TEST(HandOff, RunsManyTasksInTheOrderHandedOverFromOtherThreads) {
  open_hand_off();
  std::vector<int> order;
  bool done = false;
  constexpr int count = 2000;
  std::thread from([&] {
    for (int i = 0; i < count; ++i) post_to_main([&order, i] { order.push_back(i); });
    post_to_main([&done] { done = true; });
  });
  ASSERT_TRUE(pump_until(done));
  from.join();
  ASSERT_EQ(order.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
}

}  // namespace
}  // namespace zv::shell::detail
