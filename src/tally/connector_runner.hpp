#pragma once
// Starting the connector as a child program and reading its streams; the
// listing run, the import and the sync are built on these.

#include <chrono>
#include <cstdint>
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
// and no console window. Failure: the operating system's error text.
Result<platform::ChildProcess> start_connector(
    const ConnectorCommand& command, std::vector<std::string> arguments, platform::Input input,
    bool pipe_output,
    std::vector<std::pair<std::string, std::string>> environment = {});

// A stream the shell reads; the descriptor closes when the reader is done.
ReadSome read_from(const platform::UniqueFd& fd);

struct ListingOutput {
  std::string output;  // standard output, as written
  std::string errors;  // standard error, as written
};

// Runs the listing mode to its end: standard input from the null device,
// both outputs captured whole (read side by side, so neither fills up). A
// connector that has not ended within the time limit is terminated, and what
// it wrote until then counts. Failure: the connector could not be run.
inline constexpr std::chrono::seconds listing_time_limit{120};
Result<ListingOutput> run_listing(const ConnectorCommand& command, std::uint16_t port,
                                  std::chrono::milliseconds limit = listing_time_limit);

}  // namespace zv::tally
