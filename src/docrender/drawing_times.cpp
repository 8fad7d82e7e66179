/*
 * Gathers time-stamped step names under a mutex and formats them as one line, which goes to the
 * error output only when the environment asks for it.
 */
#include "docrender/drawing_times.hpp"

#include <cstdio>
#include <cstdlib>

namespace zv::docrender {

namespace {

void append_ms(std::string& out, DrawingTimes::Clock::duration elapsed) {
  char text[32];
  std::snprintf(text, sizeof text, " %.1f ms",
                std::chrono::duration<double, std::milli>(elapsed).count());
  out += text;
}

}  // namespace

bool DrawingTimes::wanted() {
  static const bool on = [] {
    const char* value = std::getenv("ZENTAVO_DRAWING_TIMES");
    // Unset, empty and exactly "0" mean off; any other value, even "00", means on.
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
  }();
  return on;
}

void DrawingTimes::mark(std::string_view step) {
  // Read before locking, so waiting for the mutex does not lengthen the step.
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  marks_.emplace_back(std::string(step), now);
}

std::string DrawingTimes::line(std::uint64_t number) const {
  std::lock_guard lock(mutex_);
  std::string out = "drawing " + std::to_string(number) + ":";
  auto previous = start_;
  for (const auto& [step, at] : marks_) {
    out += " " + step;
    append_ms(out, at - previous);
    out += ",";
    previous = at;
  }
  out += " total";
  // Ends at the last mark, not now: marks at 5 and 12 ms give 5.0, 7.0, total 12.0; no marks give
  // 0.0.
  append_ms(out, previous - start_);
  return out;
}

void DrawingTimes::report(std::uint64_t number) const {
  if (!wanted()) return;
  const std::string text = line(number) + "\n";
  std::fputs(text.c_str(), stderr);
}

}  // namespace zv::docrender
