#pragma once
// The single-instance guard, tied to the application identifier. It works
// without a desktop session bus: a lock file held by the running instance and
// a Unix socket beside it, both in a folder of the program's own for this
// user alone, in the user's runtime folder ($XDG_RUNTIME_DIR, else the user's
// cache folder). Both ends check that the other runs as the same user. A
// second launch finds the
// lock taken, connects to the socket, asks the running instance to present
// its window and ends.

#include <functional>
#include <memory>
#include <string_view>
#include <variant>

#include "common/result.hpp"

namespace zv::shell {

// Another instance is running and has been asked to present its window.
struct AnotherInstance {};

class SingleInstanceGuard {
 public:
  static Result<std::variant<std::unique_ptr<SingleInstanceGuard>, AnotherInstance>> acquire(
      std::string_view identifier);
  ~SingleInstanceGuard();
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

  // Starts answering second launches from the main loop; the handler runs on
  // the main thread once per second launch.
  void listen(std::function<void()> on_second_launch);
  // Stops answering and gives up the lock, so that a new instance can start.
  void release();

  struct State;  // the Linux side's own; defined there

 private:
  explicit SingleInstanceGuard(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zv::shell
