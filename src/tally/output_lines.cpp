#include "tally/output_lines.hpp"

#include <deque>

#include "commands/json_reader.hpp"
#include "common/utf8.hpp"
#include "tally/connector_rules.hpp"

namespace zv::tally {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length a UTF-8 sequence announces by its first byte.
std::size_t sequence_length(char lead) {
  const auto byte = static_cast<unsigned char>(lead);
  return byte < 0xC0 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
}

}  // namespace

void cut_text(std::string& text, std::size_t limit) {
  if (text.size() <= limit) return;
  text.resize(limit);
  // A character the cut split goes whole.
  std::size_t start = text.size();
  while (start > 0 && text.size() - start < 4 && is_continuation(text[start - 1])) --start;
  if (start > 0 && (start - 1) + sequence_length(text[start - 1]) > text.size())
    text.resize(start - 1);
  text += cut_marker;
}

LineReader::LineReader(ReadSome read, bool require_utf8, std::size_t limit)
    : read_(std::move(read)), require_utf8_(require_utf8), limit_(limit), buffer_(buffer_size, '\0') {}

bool LineReader::fill() {
  if (ended_) return false;
  start_ = 0;
  auto got = read_(std::span<char>(buffer_.data(), buffer_.size()));
  if (!got) failed_ = true;
  if (!got || *got == 0) {
    ended_ = true;
    end_ = 0;
    return false;
  }
  end_ = *got;
  return true;
}

std::optional<std::string> LineReader::next() {
  std::string line;
  bool any = false;
  bool cut = false;  // the bytes past the limit are being dropped
  for (;;) {
    if (start_ == end_ && !fill()) break;
    any = true;
    std::string_view unread(buffer_.data() + start_, end_ - start_);
    const auto newline = unread.find('\n');
    const auto piece = newline == std::string_view::npos ? unread : unread.substr(0, newline);
    if (!cut) {
      // One byte more than the limit is kept: it may be the "\r" of the
      // line end, and otherwise it shows that the line is too long.
      const std::size_t room = limit_ + 1 - line.size();
      line.append(piece.substr(0, room));
      cut = piece.size() > room;
    }
    if (newline == std::string_view::npos) {
      start_ = end_;
      continue;
    }
    start_ += newline + 1;
    auto finished = finish(std::move(line), cut);
    if (!finished) return stop();
    return finished;
  }
  // The end of the stream: a last line without its line end. After a read
  // error the unfinished line is dropped.
  if (!any || line.empty() || failed_) return std::nullopt;
  return finish(std::move(line), cut);
}

std::optional<std::string> LineReader::finish(std::string line, bool cut) {
  if (!cut && !line.empty() && line.back() == '\r') line.pop_back();
  const bool too_long = cut || line.size() > limit_;
  if (too_long) cut_text(line, limit_);
  if (require_utf8_) {
    std::string_view kept = line;
    if (too_long) kept.remove_suffix(cut_marker.size());
    if (!is_valid_utf8(kept)) return std::nullopt;
  }
  return line;
}

std::optional<std::string> LineReader::stop() {
  ended_ = true;
  start_ = end_ = 0;
  return std::nullopt;
}

std::optional<Json> parse_line(std::string_view line) {
  // The strict reader: no byte-order mark, nothing but JSON white space
  // around the value, and never deeper than the limit.
  auto value = commands::read_json(line, max_line_depth);
  if (!value) return std::nullopt;
  return std::move(*value);
}

bool is_json_line(std::string_view line) {
  return commands::check_json(line, max_line_depth).has_value();
}

Json log_event(std::string_view line) { return Json{{"event", "log"}, {"text", utf8_lossy(line)}}; }

std::optional<Json> line_message(Mode mode, std::string_view raw) {
  const std::string_view line = trim_white_space(raw);
  if (line.empty()) return std::nullopt;
  auto value = parse_line(line);
  switch (mode) {
    case Mode::Listing:
      if (value && value->is_object()) return value;
      return std::nullopt;
    case Mode::Import:
      if (value) return value;
      break;
    case Mode::Sync:
      if (value && value->is_object()) return value;
      break;
  }
  return log_event(line);
}

std::optional<Json> listing_line(std::string_view line) {
  return line_message(Mode::Listing, utf8_lossy(line));
}

std::optional<Json> listing_result(std::string_view output) {
  std::string_view rest = output;
  while (!rest.empty()) {
    auto newline = rest.find('\n');
    auto line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (auto result = listing_line(line)) return result;
  }
  return std::nullopt;
}

std::string read_up_to(const ReadSome& read, std::size_t limit) {
  std::string text;
  std::string buffer(64 * 1024, '\0');
  while (text.size() < limit) {
    const std::size_t room = std::min(buffer.size(), limit - text.size());
    auto got = read(std::span<char>(buffer.data(), room));
    if (!got || *got == 0) break;
    text.append(buffer.data(), *got);
  }
  return text;
}

std::string read_tail(const ReadSome& read, std::size_t keep) {
  std::string text;
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    auto got = read(std::span<char>(buffer.data(), buffer.size()));
    if (!got || *got == 0) break;
    text.append(buffer.data(), *got);
    // Dropped in steps of at least `keep`, so that each byte moves at most twice.
    if (text.size() >= 2 * keep + buffer.size()) text.erase(0, text.size() - keep);
  }
  if (text.size() > keep) text.erase(0, text.size() - keep);
  return text;
}

std::string collect_import_errors(const ReadSome& read) {
  std::string text = read_up_to(read, import_error_limit);
  // A cut at the limit may split the last character: that part goes, rather
  // than the whole text for being invalid.
  if (text.size() == import_error_limit) {
    std::size_t start = text.size();
    while (start > 0 && start + 4 > text.size() &&
           (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80)
      --start;
    if (start > 0 && !is_valid_utf8(std::string_view(text).substr(start - 1)))
      text.resize(start - 1);
  }
  if (!is_valid_utf8(text)) return {};
  return text;
}

std::string collect_last_lines(ReadSome read) {
  constexpr std::size_t kept = 12;
  LineReader reader(std::move(read), /*require_utf8=*/true);
  std::deque<std::string> lines;
  while (auto line = reader.next()) {
    lines.push_back(std::move(*line));
    if (lines.size() > kept) lines.pop_front();
  }
  std::string joined;
  for (const auto& line : lines) {
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  return joined;
}

}  // namespace zv::tally
