#pragma once
// How long each step of one drawing took, for the benchmark that compares
// the program with other converters. Printed as one line to the error output
// per request only when ZENTAVO_DRAWING_TIMES is set; otherwise marking costs
// one clock read.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::docrender {

class DrawingTimes {
 public:
  using Clock = std::chrono::steady_clock;

  DrawingTimes() : start_(Clock::now()) {}

  // Whether ZENTAVO_DRAWING_TIMES asks for the lines (read once).
  static bool wanted();

  // The step that ended now, measured from the previous mark. Any thread:
  // the window's steps are marked on the main thread.
  void mark(std::string_view step);

  // "drawing 3: html 0.1 ms, window 12.0 ms, ..., total 80.2 ms"
  std::string line(std::uint64_t number) const;
  // Prints line() to the error output when wanted().
  void report(std::uint64_t number) const;

 private:
  mutable std::mutex mutex_;
  Clock::time_point start_;
  std::vector<std::pair<std::string, Clock::time_point>> marks_;
};

}  // namespace zv::docrender
