/*
 * Keeps one thread id in an atomic and compares the caller's id with it, so the check can be made
 * from any thread.
 */
#include "common/thread_rules.hpp"

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

namespace zv {

namespace {
// A default id matches no running thread, so it means "none marked".
std::atomic<std::thread::id> main_thread{};
}  // namespace

void mark_main_thread() { main_thread.store(std::this_thread::get_id()); }

bool on_main_thread() {
  const auto marked = main_thread.load();
  return marked == std::thread::id() || marked == std::this_thread::get_id();
}

Status require_main_thread(std::string_view function) {
  if (on_main_thread()) return {};
  std::string message =
      "Zentavo refused a call of " + std::string(function) + " from a thread other than its main thread.";
  std::fprintf(stderr, "zentavo: %s\n", message.c_str());
  return fail(std::move(message));
}

}  // namespace zv
