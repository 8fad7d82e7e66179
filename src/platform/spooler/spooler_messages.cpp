/*
 * Puts together failure sentences from a printer name and, for some, the spooler's own words;
 * nothing is kept between calls. The functions that take a detail pass an unfinished sentence to
 * with_detail, which alone decides how it ends, while stopped and too_slow write their own full
 * stop.
 */
#include "platform/spooler/spooler_messages.hpp"

namespace zv::spooler::messages {

namespace {
std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

std::string with_detail(std::string base, std::string_view detail) {
  if (detail.empty()) return base + ".";
  return base + ": " + std::string(detail);
}
}  // namespace

std::string open_failed(std::string_view printer, std::string_view detail) {
  return with_detail("Could not open the printer " + quoted(printer), detail);
}
std::string start_failed(std::string_view printer, std::string_view detail) {
  return with_detail("Could not start a job on the printer " + quoted(printer), detail);
}
std::string send_failed(std::string_view printer, std::string_view detail) {
  return with_detail("Could not send the job to the printer " + quoted(printer), detail);
}
std::string not_printed(std::string_view printer, std::string_view detail) {
  return with_detail("The printer " + quoted(printer) + " could not print the job", detail);
}
std::string stopped(std::string_view printer) {
  return "The printer " + quoted(printer) + " is stopped, so the job was cancelled.";
}
// Whole seconds, rounded down: 20000 ms reads as 20, 1500 ms as 1.
std::string too_slow(std::string_view printer, std::chrono::milliseconds limit) {
  return "The printer " + quoted(printer) + " did not finish the job within " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
         " seconds, so it was cancelled.";
}

std::string job_name_for_spooler(std::string_view name) {
  if (name.size() <= max_job_name_bytes) return std::string(name);
  // name[end] is the first byte left out; it exists because the name is longer than the limit
  // here. If a three-byte character starts at 254, end steps from 255 to 254 and the whole
  // character goes.
  std::size_t end = max_job_name_bytes;
  // Back to the start of the sequence the limit falls in.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return std::string(name.substr(0, end));
}

}  // namespace zv::spooler::messages
