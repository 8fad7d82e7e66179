#include "tally/output_lines.hpp"

#include <deque>

#include "common/utf8.hpp"
#include "tally/connector_rules.hpp"

namespace zv::tally {

LineReader::LineReader(ReadSome read, bool require_utf8)
    : read_(std::move(read)), require_utf8_(require_utf8), buffer_(buffer_size, '\0') {}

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
  for (;;) {
    if (start_ == end_ && !fill()) break;
    any = true;
    std::string_view unread(buffer_.data() + start_, end_ - start_);
    auto newline = unread.find('\n');
    if (newline == std::string_view::npos) {
      line.append(unread);
      start_ = end_;
      continue;
    }
    line.append(unread.substr(0, newline));
    start_ += newline + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (require_utf8_ && !is_valid_utf8(line)) return stop();
    return line;
  }
  // The end of the stream: a last line without its line end. After a read
  // error the unfinished line is dropped.
  if (!any || line.empty() || failed_) return std::nullopt;
  if (line.back() == '\r') line.pop_back();
  if (require_utf8_ && !is_valid_utf8(line)) return std::nullopt;
  return line;
}

std::optional<std::string> LineReader::stop() {
  ended_ = true;
  start_ = end_ = 0;
  return std::nullopt;
}

std::optional<Json> line_message(Mode mode, std::string_view raw) {
  const std::string_view line = trim_white_space(raw);
  if (line.empty()) return std::nullopt;
  Json value = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  const bool is_json = !value.is_discarded();
  switch (mode) {
    case Mode::Listing:
      if (is_json && value.is_object()) return value;
      return std::nullopt;
    case Mode::Import:
      if (is_json) return value;
      break;
    case Mode::Sync:
      if (is_json && value.is_object()) return value;
      break;
  }
  return Json{{"event", "log"}, {"text", std::string(line)}};
}

std::optional<Json> listing_result(std::string_view output) {
  const std::string text = utf8_lossy(output);
  std::string_view rest = text;
  while (!rest.empty()) {
    auto newline = rest.find('\n');
    auto line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (auto result = line_message(Mode::Listing, line)) return result;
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
