#pragma once
// The WebView2 test double's line to a Windows test: the double connects to
// the loopback port the test gave the program and writes one JSON report a
// line; the test may write commands back on the same line.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zv::double_test {

// A socket listening on a free loopback port, which it tells; INVALID_SOCKET
// when none could be had.
inline SOCKET listen_on_loopback(unsigned short& port) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return listener;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 8) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    closesocket(listener);
    return INVALID_SOCKET;
  }
  port = ntohs(address.sin_port);
  return listener;
}

// One program's line: its reports, read on a thread of their own until the
// line closes, kept for the test to wait on.
class DoubleReports {
 public:
  using Json = nlohmann::json;

  DoubleReports() = default;
  ~DoubleReports() { close(); }
  DoubleReports(const DoubleReports&) = delete;
  DoubleReports& operator=(const DoubleReports&) = delete;

  // Takes the next connection to the listener within the limit, dropping
  // the line before it and its reports; false when none came.
  bool accept_from(SOCKET listener, std::chrono::seconds limit) {
    close();
    {
      std::lock_guard lock(mutex_);
      reports_.clear();
      ended_ = false;
    }
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    timeval wait{static_cast<long>(limit.count()), 0};
    if (select(0, &ready, nullptr, nullptr, &wait) != 1) return false;
    line_ = accept(listener, nullptr, nullptr);
    if (line_ == INVALID_SOCKET) return false;
    reader_ = std::thread([this, line = line_] { read(line); });
    return true;
  }

  // Closing the line ends the reader's wait in recv.
  void close() {
    if (reader_.joinable()) {
      closesocket(std::exchange(line_, INVALID_SOCKET));
      reader_.join();
    }
  }

  bool open() const { return line_ != INVALID_SOCKET; }

  // All of it: a line may be larger than the socket takes at once.
  void send(const std::string& line) {
    std::size_t sent = 0;
    while (sent < line.size()) {
      const int now = ::send(line_, line.data() + sent, static_cast<int>(std::min<std::size_t>(line.size() - sent, 1 << 20)), 0);
      if (now <= 0) return;
      sent += static_cast<std::size_t>(now);
    }
  }

  // Whether the test, given the reports so far under the lock, passed
  // within the limit.
  template <class Test>
  bool wait_until(Test&& test, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return test(std::as_const(reports_)); });
  }

  std::vector<Json> reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }

  // Whether the program's end of the line closed within the limit: once it
  // has, every report it sent is here (a program that has ended may still
  // have reports on their way).
  bool wait_for_end(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return ended_ || !reader_.joinable(); });
  }

 private:
  void read(SOCKET line) {
    std::string pending;
    std::size_t searched = 0;  // no line end before this in pending
    char buffer[65536];
    for (;;) {
      const int got = recv(line, buffer, sizeof buffer, 0);
      if (got <= 0) {
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
        return;
      }
      pending.append(buffer, static_cast<std::size_t>(got));
      std::size_t end;
      while ((end = pending.find('\n', searched)) != std::string::npos) {
        Json report = Json::parse(pending.substr(0, end), nullptr, false);
        pending.erase(0, end + 1);
        searched = 0;
        if (report.is_discarded()) continue;
        std::lock_guard lock(mutex_);
        reports_.push_back(std::move(report));
        changed_.notify_all();
      }
      searched = pending.size();
    }
  }

  SOCKET line_ = INVALID_SOCKET;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;  // guarded by mutex_: the program closed its end
  std::vector<Json> reports_;
};

}  // namespace zv::double_test
