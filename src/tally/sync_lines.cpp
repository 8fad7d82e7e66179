/*
 * Turns a connector's raw output into events fit to keep, with the sync key hidden and the size
 * bounded. A line has the key replaced as text first, is then cut or parsed, and a parsed value is
 * searched again. The comparison at the end lets the sync recognise a repeated state.
 */
#include "tally/sync_lines.hpp"

#include <utility>

#include "tally/connector_rules.hpp"

namespace zv::tally {

std::string hide_key(std::string text, std::string_view key) {
  if (key.empty()) return text;
  // The search goes on after the inserted mark, so a key that also occurs inside the mark, such as
  // "sync", cannot keep the loop running for ever.
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + key_mark.size()))
    text.replace(at, key.size(), key_mark);
  if (std::string_view(text).ends_with(cut_marker)) {
    const std::string_view kept = std::string_view(text).substr(0, text.size() - cut_marker.size());
    // Tries the longest beginning first, so no more of the key than necessary remains. With key
    // "abcde", a kept part "xabc" matches at length 3 and becomes "x[sync key]" before the marker.
    for (std::size_t length = std::min(key.size() - 1, kept.size()); length > 0; --length) {
      if (kept.ends_with(key.substr(0, length))) {
        text.replace(kept.size() - length, length, key_mark);
        break;
      }
    }
  }
  return text;
}

void hide_key_in(Json& value, std::string_view key) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    if (text.find(key) != std::string::npos) text = hide_key(std::move(text), key);
  } else if (value.is_array()) {
    for (auto& element : value) hide_key_in(element, key);
  } else if (value.is_object()) {
    bool names = false;
    for (auto& [name, member] : value.items()) {
      hide_key_in(member, key);
      names = names || name.find(key) != std::string::npos;
    }
    // Member names cannot be changed in place, so the object is rebuilt in the same order. Two
    // names that become equal once hidden leave one member, with the later value.
    if (names) {
      Json renamed = Json::object();
      for (auto& [name, member] : value.items()) renamed[hide_key(name, key)] = std::move(member);
      value = std::move(renamed);
    }
  }
}

std::optional<Json> sync_line_event(std::string_view raw, std::string_view key) {
  // Hidden before the cut below, which could otherwise split the key and leave a part that no
  // longer matches.
  std::string line = hide_key(std::string(trim_white_space(raw)), key);
  if (line.size() > sync_event_limit) {
    cut_text(line, sync_event_limit);
    return Json{{"event", "log"}, {"text", std::move(line)}};
  }
  auto event = line_message(Mode::Sync, line);
  // An escaped form of the key ("\u0041...") shows only once read.
  if (event) hide_key_in(*event, key);
  return event;
}

std::string sync_error_text(std::string_view text, std::string_view key) {
  return tail_text(hide_key(std::string(text), key));
}

// The ordered JSON type's own == also compares member order; here {"a":1,"b":2} equals
// {"b":2,"a":1}. Array order still counts.
bool same_value(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto& [name, member] : a.items()) {
      auto other = b.find(name);
      if (other == b.end() || !same_value(member, *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_value(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

}  // namespace zv::tally
