#pragma once
// The demo engine recording bills over its own HTTP API, as a shop's tills
// would: the bills check and the backup benchmark start it on a books
// server and keep writers posting bills while a backup runs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/task.hpp"
#include "platform/process/child_process.hpp"

namespace zv::test {

using BillClock = std::chrono::steady_clock;

// One bill the engine acknowledged: its number and when it was asked for
// and answered.
struct Bill {
  long long number = 0;
  BillClock::time_point asked, acknowledged;
  double milliseconds() const {
    return std::chrono::duration<double, std::milli>(acknowledged - asked).count();
  }
};

class DemoEngine {
 public:
  // The engine program on a free port, its books on the server at
  // database_port with the engine's account; waits until it answers.
  static Result<DemoEngine> start(const std::filesystem::path& program,
                                  std::uint16_t database_port, const std::string& engine_password);
  DemoEngine(DemoEngine&&) = default;
  DemoEngine& operator=(DemoEngine&&) = default;
  ~DemoEngine();
  std::uint16_t port() const { return port_; }

  // Records one bill; the number the engine gave it.
  Result<long long> record_bill(const std::string& party, const std::string& amount) const;
  // The bills the engine's books hold.
  Result<long long> bill_count() const;

 private:
  DemoEngine(platform::ChildProcess process, std::uint16_t port)
      : process_(std::move(process)), port_(port) {}
  platform::ChildProcess process_;
  std::uint16_t port_ = 0;
};

// A till recording bills one after another on a task of its own, until
// stopped or `limit` bills are in.
class BillWriter {
 public:
  static Result<BillWriter> start(const DemoEngine& engine, std::string party, long limit = -1);
  BillWriter(BillWriter&&) = default;
  BillWriter& operator=(BillWriter&&) = default;
  // Stops the till and hands back what it recorded; the first failure, when
  // the engine refused a bill (the till stops at it).
  struct Outcome {
    std::vector<Bill> bills;
    std::string failure;
  };
  Outcome finish();
  // Waits until the till has recorded `limit` bills (or failed), then finish().
  Outcome finish_when_done(std::chrono::milliseconds deadline);
  long recorded() const;

 private:
  struct State;
  BillWriter(std::shared_ptr<State> state, Task task)
      : state_(std::move(state)), task_(std::move(task)) {}
  std::shared_ptr<State> state_;
  Task task_;
};

}  // namespace zv::test
