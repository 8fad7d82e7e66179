// Prints how long the printer commands take against a private CUPS server
// with file-backed queues: list_printers (enumeration, default printer) and
// print_raw of a receipt until the server reports the job finished, beside
// lpstat and lp doing the same through Debian's own tools. Medians of
// several runs. These are the waits the page sees, and why the commands run
// on a worker thread rather than on the window's event loop.
//
//   printers_bench [runs]     (default 15)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/support/private_cups.hpp"
#include "docrender/printer_commands.hpp"
#include "platform/spooler/spooler.hpp"

namespace {

using namespace zv;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Runs work runs times on a fresh thread each (as the program's workers do)
// and returns the median milliseconds; false from work ends the benchmark.
template <class F>
double measure(const char* what, int runs, F work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    bool ok = false;
    const auto start = Clock::now();
    std::thread([&] { ok = work(); }).join();
    times.push_back(ms_since(start));
    if (!ok) {
      std::fprintf(stderr, "printers_bench: a run of %s failed\n", what);
      std::exit(1);
    }
  }
  return median(times);
}

bool run_tool(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  auto cups = test::PrivateCups::start();
  if (!cups) {
    std::fprintf(stderr, "printers_bench: %s\n", cups.error().c_str());
    return 1;
  }
  for (auto name : {"Kitchen", "Till", "Back office", "Bar", "Counter"})
    if (auto added = (*cups)->add_queue(name == std::string("Back office") ? "Office" : name,
                                        "Receipt printer");
        !added) {
      std::fprintf(stderr, "printers_bench: %s\n", added.error().c_str());
      return 1;
    }
  (void)(*cups)->set_server_default("Till");
  auto spooler = spooler::system_spooler();

  commands::Json receipt_args = {{"printer", "Till"}, {"jobName", nullptr}};
  receipt_args["data"] = commands::Json::array();
  for (int i = 0; i < 1024; ++i) receipt_args["data"].push_back(static_cast<unsigned>(i % 256));
  const commands::Arguments receipt("print_raw", receipt_args);

  const double list = measure("list_printers", runs, [&] { return bool(docrender::list_printers_command(*spooler)); });
  const double print = measure("print_raw", runs, [&] {
    auto printed = docrender::print_raw_command(*spooler, receipt);
    if (!printed) std::fprintf(stderr, "print_raw: %s\n", printed.error().c_str());
    return bool(printed);
  });
  const double lpstat = measure("lpstat", runs, [] { return run_tool("lpstat -d -p >/dev/null"); });
  const std::string file = ((*cups)->output_of("Till") / "bench.bin").string();
  const double lp = measure("lp", runs, [&] {
    return run_tool("head -c 1024 /dev/zero > '" + file + "' && lp -d Till -o raw -t bench '" +
                    file + "' >/dev/null");
  });

  std::printf("printer commands, 5 queues, medians of %d runs\n", runs);
  std::printf("  list_printers                      %8.1f ms   (lpstat -d -p: %.1f ms)\n", list, lpstat);
  std::printf("  print_raw 1 KiB, until finished    %8.1f ms   (lp, queued only: %.1f ms)\n", print, lp);
  return 0;
}
