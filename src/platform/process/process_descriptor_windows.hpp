#pragma once
// Descriptors that stand for a process on Windows, so that the portable waits
// (wait_readable, a child's end_descriptor) wake when a process ends, as a
// process descriptor does on Linux. Windows gives a process a handle, not a C
// runtime descriptor, and the runtime refuses to wrap a handle that is not a
// file: such a descriptor is a real one opened on the NUL device (so that its
// number is this process's alone while it is open), and a table beside it
// holds the process handle it stands for. The table entry goes when the
// descriptor is closed through close_fd (UniqueFd). Only *_windows.cpp files
// include this.

#include <windows.h>

#include "common/result.hpp"
#include "platform/fs/unique_fd.hpp"

namespace zv::platform {

// A descriptor standing for the process; takes the handle over (it is closed
// with the descriptor, also on failure). The handle needs SYNCHRONIZE.
Result<UniqueFd> process_descriptor(HANDLE process);

// The process handle a descriptor stands for, or nullptr when it is an
// ordinary descriptor. Valid while the descriptor stays open.
HANDLE process_handle_of(int fd) noexcept;

// Drops the table entry of a descriptor that is about to close (close_fd).
void forget_process_descriptor(int fd) noexcept;

}  // namespace zv::platform
