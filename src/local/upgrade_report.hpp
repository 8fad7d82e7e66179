#pragma once
// The engine's report of a database upgrade that failed, turned into the
// sentence the start page shows.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process/readiness.hpp"

namespace zv::local {

// The message for a report's text: nothing unless it is a JSON object whose
// "failed" is the JSON value true.
std::optional<std::string> upgrade_report_message(std::string_view report_text);

// Only when the engine exited during its wait: the message of
// files/upgrade-report.json in the local-data folder, provided the report
// was last written at or after start_time (an older one is left over from
// an earlier start).
std::optional<std::string> upgrade_failure_message(platform::ReadyWait outcome,
                                                   const std::filesystem::path& local_data,
                                                   std::filesystem::file_time_type start_time);

}  // namespace zv::local
