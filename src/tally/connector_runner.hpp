#pragma once
// Starting the connector as a child program and reading its streams; the
// listing run, the import and the sync are built on these.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "platform/process/child_process.hpp"
#include "tally/connector_rules.hpp"
#include "tally/output_lines.hpp"

namespace zv::tally {

// Starts the program with the given arguments (ConnectorCommand's leading
// arguments already in them), the shell's environment plus the additions,
// and no console window. The connector leads a process group of its own,
// so that a forced stop also ends any program it started, and with it every
// end of its pipes. Failure: the operating system's error text.
Result<platform::ChildProcess> start_connector(
    const ConnectorCommand& command, std::vector<std::string> arguments, platform::Input input,
    bool pipe_output,
    std::vector<std::pair<std::string, std::string>> environment = {});

// A stream the shell reads; the descriptor closes when the reader is done.
// Each read waits for data, the stream's end or a stop request on the token,
// and a stop ends the stream as its end would.
ReadSome read_from(const platform::UniqueFd& fd, std::stop_token token);

// A stop token requested as soon as either of two is: a reader that ends with
// its own task and with its owner's work.
class EitherStop {
 public:
  EitherStop(const std::stop_token& first, const std::stop_token& second)
      : first_(first, Forward{source_}), second_(second, Forward{source_}) {}
  std::stop_token token() const { return source_.get_token(); }

 private:
  struct Forward {
    std::stop_source source;
    void operator()() noexcept { source.request_stop(); }
  };
  std::stop_source source_;
  std::stop_callback<Forward> first_;
  std::stop_callback<Forward> second_;
};

struct ListingOutput {
  std::optional<Json> listing;  // the first output line that is a JSON object
  std::string errors;           // the end of standard error, as written
};

// What of standard error a listing keeps: its end, which is what tail_text shows.
inline constexpr std::size_t listing_error_limit = 64 * 1024;

// Runs the listing mode to its end: standard input from the null device,
// both outputs read side by side (so neither fills up). A connector that
// has not ended within the time limit, or when a stop is requested, is
// terminated, and what it wrote until then counts. Failure: the connector
// could not be run.
inline constexpr std::chrono::seconds listing_time_limit{120};
Result<ListingOutput> run_listing(const ConnectorCommand& command, std::uint16_t port,
                                  std::chrono::milliseconds limit = listing_time_limit,
                                  std::stop_token stop = {});

// The exit status of a connector whose output has ended: it gets `grace` to
// exit on its own and is then terminated. Nothing when none could be had
// (a stop request ends the wait).
std::optional<platform::ExitStatus> end_of(platform::ChildProcess& process,
                                           std::chrono::milliseconds grace,
                                           const std::stop_token& stop);

}  // namespace zv::tally
