#pragma once
// Guarded<T>: state shared between threads, reachable only while its lock is
// held. with() runs a function on the value under the lock; lock() hands out
// an accessor that holds the lock for as long as it lives. Nothing slow (a
// wait on a child, the network or the disk) runs under it.

#include <mutex>
#include <utility>

namespace zv {

template <class T>
class Guarded {
 public:
  Guarded() : value_() {}
  template <class... Args>
    requires(sizeof...(Args) > 0)
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  class Locked {
   public:
    T& operator*() { return *value_; }
    T* operator->() { return value_; }

   private:
    friend class Guarded;
    Locked(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  [[nodiscard]] Locked lock() { return Locked(mutex_, value_); }

  template <class Fn>
  decltype(auto) with(Fn&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<Fn>(fn)(value_);
  }

 private:
  std::mutex mutex_;
  T value_;
};

}  // namespace zv
