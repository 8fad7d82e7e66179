#pragma once
// The owner of an answer that is owed exactly once: a reply to a page's
// request, for example. answer() passes the value on the first time and does
// nothing after that; an owner destroyed while the answer is still owed
// passes its fallback value instead (a request dropped at exit still gets
// its error), so the receiver hears exactly once whatever happens.
//
// Move-only: the answer travels with its one owner from thread to thread.
// One owner is not used from two threads at once.

#include <functional>
#include <utility>

namespace zv {

template <class T>
class AnswerOnce {
 public:
  using Receiver = std::move_only_function<void(T)>;

  // Owes nothing.
  AnswerOnce() = default;
  AnswerOnce(Receiver receiver, T if_dropped)
      : receiver_(std::move(receiver)), if_dropped_(std::move(if_dropped)) {}

  AnswerOnce(AnswerOnce&& other) noexcept
      : receiver_(std::exchange(other.receiver_, nullptr)),
        if_dropped_(std::move(other.if_dropped_)) {}
  // The answer this owner still owed is given up first (its fallback goes).
  AnswerOnce& operator=(AnswerOnce&& other) noexcept {
    if (this != &other) {
      drop();
      receiver_ = std::exchange(other.receiver_, nullptr);
      if_dropped_ = std::move(other.if_dropped_);
    }
    return *this;
  }
  AnswerOnce(const AnswerOnce&) = delete;
  AnswerOnce& operator=(const AnswerOnce&) = delete;
  ~AnswerOnce() { drop(); }

  // True when the value was passed on; false when the answer had been
  // given already (the value is then discarded).
  bool answer(T value) {
    if (!receiver_) return false;
    auto receiver = std::exchange(receiver_, nullptr);
    receiver(std::move(value));
    return true;
  }

  bool owed() const { return static_cast<bool>(receiver_); }

 private:
  void drop() {
    if (receiver_) answer(std::move(if_dropped_));
  }

  Receiver receiver_;
  T if_dropped_{};
};

}  // namespace zv
