#pragma once
// What the sync keeps of its connector's words: every event bounded in size,
// and the sync key, which the connector holds in its environment, never kept
// or shown even when the connector prints it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tally/output_lines.hpp"

namespace zv::tally {

// What stands in for the sync key in kept text.
inline constexpr std::string_view key_mark = "[sync key]";

// The most of one output line the sync records: its status keeps fifty
// events and is built on the window's thread, so each stays small. A longer
// line is recorded as a "log" event holding its first part and cut_marker.
inline constexpr std::size_t sync_event_limit = 8 * 1024;

// The text with every occurrence of the key replaced by key_mark. A text
// that was cut (it ends with cut_marker) also loses a beginning of the key
// that the cut left just before the marker.
std::string hide_key(std::string text, std::string_view key);

// The value with the key hidden in every string and member name.
void hide_key_in(Json& value, std::string_view key);

// What the sync records for one output line (nothing for a blank line).
std::optional<Json> sync_line_event(std::string_view line, std::string_view key);

// The "exit" event's error text: the key hidden, then cut by tail_text.
std::string sync_error_text(std::string_view text, std::string_view key);

// JSON equality where object members may come in any order.
bool same_value(const Json& a, const Json& b);

}  // namespace zv::tally
