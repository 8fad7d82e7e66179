#pragma once
// Watches every process's command line (/proc/*/cmdline) on a thread of its
// own while a test runs, and remembers any that holds one of the secrets.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "proc_file.hpp"

namespace zv::test {

class CmdlineWatch {
 public:
  CmdlineWatch() : thread_([this] { run(); }) {}
  ~CmdlineWatch() {
    stop_ = true;
    thread_.join();
  }
  CmdlineWatch(const CmdlineWatch&) = delete;
  CmdlineWatch& operator=(const CmdlineWatch&) = delete;

  // Texts that must never appear; empty ones are ignored.
  void forbid(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (!text.empty()) forbidden_.push_back(text);
  }
  // Command lines that held a forbidden text.
  std::vector<std::string> leaks() {
    std::lock_guard lock(mutex_);
    return leaks_;
  }
  // Command lines seen that contain this text (to show the watch sees children).
  bool saw(const std::string& text) {
    std::lock_guard lock(mutex_);
    return seen_.find(text) != std::string::npos;
  }
  void expect_seen(const std::string& text) {
    std::lock_guard lock(mutex_);
    wanted_.push_back(text);
  }

 private:
  void run() {
    while (!stop_) {
      scan();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  void scan() {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return;
    while (dirent* entry = ::readdir(proc)) {
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      const std::string cmdline = read_proc_file(std::string("/proc/") + entry->d_name + "/cmdline");
      if (cmdline.empty()) continue;
      std::lock_guard lock(mutex_);
      for (const auto& secret : forbidden_)
        if (cmdline.find(secret) != std::string::npos) leaks_.push_back(cmdline);
      for (const auto& text : wanted_)
        if (cmdline.find(text) != std::string::npos && seen_.find(text) == std::string::npos)
          seen_ += text + "\n";
    }
    ::closedir(proc);
  }

  std::mutex mutex_;
  std::vector<std::string> forbidden_, leaks_, wanted_;
  std::string seen_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zv::test
