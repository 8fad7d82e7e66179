#pragma once
// Process descriptors. Debian's glibc 2.36 declares pidfd_open and
// pidfd_send_signal without C linkage, so they are reached through syscall.

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zv::platform {

inline int open_pidfd(long pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0U));
}

inline int send_signal_by_pidfd(int pidfd, int signal_number) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0U));
}

}  // namespace zv::platform
