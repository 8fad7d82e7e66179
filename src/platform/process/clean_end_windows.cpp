#include "platform/process/clean_end.hpp"

namespace zv::platform {

// No request to end reaches a windowless child: the caller asks the program
// in its own way (a server through its shutdown tool).
Result<bool> ask_to_end_cleanly(ChildProcess&) { return false; }

}  // namespace zv::platform
