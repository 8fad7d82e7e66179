#include "platform/process/child_process.hpp"

#include <utility>

// What every platform's child does alike: moving one hands over the child,
// and the one moved from owns nothing; an owner that goes releases its child
// (each platform's release() says how).

namespace zv::platform {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      native_(std::move(other.native_)),
      group_(other.group_),
      terminated_(other.terminated_),
      status_(std::move(other.status_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    native_ = std::move(other.native_);
    group_ = other.group_;
    terminated_ = other.terminated_;
    status_ = std::move(other.status_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

}  // namespace zv::platform
