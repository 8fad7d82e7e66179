/*
 * Accepts only a whole positive number, probes that id with signal 0, then reads its state from
 * /proc to rule out a process that has ended; when /proc yields no usable line, the probe's answer
 * stands.
 */
#include <signal.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string>

#include "platform/process/process_alive.hpp"

namespace zv::platform {

bool process_alive(std::string_view pid_text) {
  int pid = 0;
  if (pid_text.empty() || pid_text.front() == '+' || pid_text.front() == '-') return false;
  auto [end, error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (error != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0) return false;
  // Signal 0 delivers nothing; EPERM still proves that the process exists.
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  // A zombie still answers kill(); its state letter in /proc tells it apart.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The process name may itself hold a ')', so the last one counts: in "7 (a) b) S 1" the state S
  // stands two characters after it.
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return true;
  char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

}  // namespace zv::platform
