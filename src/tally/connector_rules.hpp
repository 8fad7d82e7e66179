#pragma once
// The contract with the Tally connector that every mode shares: which
// program runs, its command lines, the server addresses it may be given and
// how its error text is cut to size. Portable: no operating system here.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::tally {

// The program to run and the arguments that always come first.
struct ConnectorCommand {
  std::filesystem::path program;
  std::vector<std::string> leading_arguments;
};

inline constexpr std::uint16_t default_tally_port = 9000;

// The arguments after the program, each one argument of its own.
std::vector<std::string> listing_arguments(const ConnectorCommand& command, std::uint16_t port);
std::vector<std::string> import_arguments(const ConnectorCommand& command, std::string_view code,
                                          std::string_view server, std::uint16_t port,
                                          bool history);
std::vector<std::string> sync_arguments(const ConnectorCommand& command, std::string_view server,
                                        std::uint16_t port);

// Books go to any https address, or over plain http to this computer only
// ("127.0.0.1", "localhost" or "[::1]" as the URL parser writes the host).
bool is_allowed_server(std::string_view address);

// The address the connector is given: an allowed address as the URL parser
// serialises it, nothing for one that is not allowed. The connector never
// sees the text as typed, which its own URL reader could take for another
// host ("http://127.0.0.1\\@127.0.0.2/" is 127.0.0.1 to the rule above).
std::optional<std::string> connector_server_address(std::string_view address);

// True for an http address on this computer (the rule above's plain-http case).
bool is_on_this_computer(std::string_view address);

// Removes Unicode White_Space at both ends of UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// The error text as shown to the owner: white space trimmed, then at most
// the last 601 characters (Unicode scalar values). Invalid UTF-8 is read
// with replacement.
std::string tail_text(std::string_view text);

}  // namespace zv::tally
