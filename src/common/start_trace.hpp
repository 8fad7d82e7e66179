#pragma once
// A timeline of the program's start, for the start-up benchmarks and for
// finding where a slow start goes on a shop's computer. With the variable
// ZENTAVO_START_TRACE set to any text, each mark writes one line
//   zentavo-start <microseconds> <what>
// to the error output, the time read from the monotonic clock (on Linux the
// clock Python's time.monotonic() reads, so a benchmark can put the program's
// steps beside its own). Without the variable a mark costs one test.

#include <string_view>

namespace zv {

// Whether marks are written; fixed at the first call.
bool start_trace_on();

// Any thread; each line is written whole.
void start_mark(std::string_view what);

}  // namespace zv
