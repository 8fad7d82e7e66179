#include "common/start_trace.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace zv {

bool start_trace_on() {
  static const bool on = [] {
    const char* value = std::getenv("ZENTAVO_START_TRACE");
    return value != nullptr && value[0] != '\0';
  }();
  return on;
}

void start_mark(std::string_view what) {
  if (!start_trace_on()) return;
  using namespace std::chrono;
  const auto micros =
      duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  // One call per line: stdio locks the stream, so lines of two threads never mix.
  std::fprintf(stderr, "zentavo-start %lld %.*s\n", static_cast<long long>(micros),
               static_cast<int>(what.size()), what.data());
}

}  // namespace zv
