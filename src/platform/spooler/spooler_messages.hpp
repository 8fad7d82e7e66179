#pragma once
// The sentences every spooler client reports its failures in, and the status
// bits under which a printer cannot print until a person steps in. Portable:
// the CUPS and the Windows clients share them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/spooler/printer_status.hpp"

namespace zv::spooler::messages {

// Each: "sentence: detail" when the spooler said why, "sentence." otherwise.
std::string open_failed(std::string_view printer, std::string_view detail);
std::string start_failed(std::string_view printer, std::string_view detail);
std::string send_failed(std::string_view printer, std::string_view detail);
std::string not_printed(std::string_view printer, std::string_view detail);
std::string stopped(std::string_view printer);
std::string too_slow(std::string_view printer, std::chrono::milliseconds limit);

// The print server was there but did not answer in time.
inline constexpr std::string_view no_answer = "The printing service did not answer.";

// The longest job name the spooler takes (IPP's name attributes), in bytes.
inline constexpr std::size_t max_job_name_bytes = 255;
// The job name cut to max_job_name_bytes, never inside a UTF-8 sequence.
std::string job_name_for_spooler(std::string_view name);

inline constexpr std::uint32_t cannot_print =
    status::offline | status::pending_deletion | status::paused | status::error |
    status::paper_jam | status::paper_out | status::manual_feed | status::not_available |
    status::door_open | status::no_toner | status::user_intervention;

}  // namespace zv::spooler::messages
