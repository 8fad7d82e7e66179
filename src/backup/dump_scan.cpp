#include "backup/dump_scan.hpp"

#include <cstring>

#include "common/text.hpp"

namespace zv::backup {

namespace {

// Long enough for any statement's opening words and a table name.
constexpr std::size_t head_limit = 512;
constexpr std::string_view insert_prefix = "INSERT INTO `";
// Rows follow on the same line or, one per line, on the next ones.
constexpr std::string_view values_word = "` VALUES";
constexpr std::string_view create_prefix = "CREATE TABLE `";
constexpr std::string_view version_prefix = "-- Server version\t";
constexpr std::string_view end_marker = "-- Dump completed";

// The name of `a``b` as written between backticks: doubled backticks undone.
std::string unquote_name(std::string_view quoted) {
  std::string name;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    name += quoted[i];
    if (quoted[i] == '`' && i + 1 < quoted.size() && quoted[i + 1] == '`') ++i;
  }
  return name;
}

// Where the closing backtick of a name that starts at `from` lies.
std::size_t name_end(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] != '`') continue;
    if (i + 1 < text.size() && text[i + 1] == '`') {
      ++i;
      continue;
    }
    return i;
  }
  return std::string_view::npos;
}

// The first of two bytes from `from` on: each is looked for with memchr,
// which reads many bytes at a time, so a long quoted value costs little.
std::size_t first_of_two(std::string_view text, std::size_t from, char a, char b) {
  const char* begin = text.data() + from;
  const std::size_t length = text.size() - from;
  const void* found_a = std::memchr(begin, a, length);
  const std::size_t before_a =
      found_a ? std::size_t(static_cast<const char*>(found_a) - begin) : length;
  const void* found_b = std::memchr(begin, b, before_a);
  if (found_b) return from + std::size_t(static_cast<const char*>(found_b) - begin);
  return found_a ? from + before_a : std::string_view::npos;
}

// Between a row's values only these bytes count.
std::size_t first_outside_values(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'' || c == '(' || c == ')' || c == ';') return i;
  }
  return std::string_view::npos;
}

}  // namespace

TableRows& DumpScanner::table(const std::string& name) {
  for (auto& t : tables_)
    if (t.table == name) return t;
  return tables_.emplace_back(TableRows{name, 0});
}

void DumpScanner::look_at_head() {
  const std::string_view head = head_;
  if (head.size() < insert_prefix.size() && insert_prefix.starts_with(head)) return;
  if (!head.starts_with(insert_prefix)) {
    mode_ = Mode::Other;
    return;
  }
  const std::size_t end = name_end(head, insert_prefix.size());
  if (end == std::string_view::npos) {
    if (head.size() >= head_limit) mode_ = Mode::Other;
    return;
  }
  if (head.size() < end + values_word.size()) return;
  if (head.substr(end, values_word.size()) != values_word) {
    mode_ = Mode::Other;
    return;
  }
  mode_ = Mode::Insert;
  rows_ = &table(unquote_name(head.substr(insert_prefix.size(), end - insert_prefix.size()))).rows;
  depth_ = 0;
  in_string_ = escaped_ = false;
}

void DumpScanner::count(char c) {
  if (in_string_) {
    if (escaped_) escaped_ = false;
    else if (c == '\\') escaped_ = true;
    else if (c == '\'') in_string_ = false;
    return;
  }
  switch (c) {
    case '\'': in_string_ = true; break;
    case '(':
      if (depth_++ == 0) ++*rows_;
      break;
    case ')':
      if (depth_ > 0) --depth_;
      break;
    case ';':
      // The statement ends; the rest of its line counts nothing.
      if (depth_ == 0) mode_ = Mode::Other;
      break;
    default: break;
  }
}

void DumpScanner::end_line() {
  const std::string_view head = head_;
  if (head.starts_with(create_prefix)) {
    const std::size_t end = name_end(head, create_prefix.size());
    if (end != std::string_view::npos)
      (void)table(unquote_name(head.substr(create_prefix.size(), end - create_prefix.size())));
  } else if (head.starts_with(version_prefix)) {
    server_version_ = std::string(trim(head.substr(version_prefix.size())));
  }
  if (!trim(head).empty()) last_line_ = head_;
  head_.clear();
  mode_ = Mode::Head;
  rows_ = nullptr;
}

void DumpScanner::feed(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // The long stretches are skipped in one search each: the rest of a line
    // that counts nothing, and the inside of a quoted value.
    if (mode_ == Mode::Other) {
      const std::size_t end = text.find('\n', i);
      const std::size_t stop = end == std::string_view::npos ? text.size() : end;
      if (head_.size() < head_limit)
        head_.append(text.substr(i, std::min(stop - i, head_limit - head_.size())));
      if (end == std::string_view::npos) return;
      end_line();
      i = end + 1;
      continue;
    }
    if (mode_ == Mode::Insert && in_string_ && !escaped_) {
      const std::size_t at = first_of_two(text, i, '\'', '\\');
      if (at == std::string_view::npos) return;
      i = at;
    } else if (mode_ == Mode::Insert && !in_string_ && !escaped_) {
      const std::size_t at = first_outside_values(text, i);
      if (at == std::string_view::npos) return;
      i = at;
    }
    const char c = text[i++];
    // An INSERT's rows may go on over several lines: only its ";" ends it.
    if (c == '\n' && mode_ != Mode::Insert) {
      end_line();
      continue;
    }
    const Mode before = mode_;
    // The byte that completes "` VALUES" switches to counting; the bytes
    // after it are the rows.
    if (before == Mode::Head) {
      if (head_.size() < head_limit) head_ += c;
      look_at_head();
    } else {
      count(c);
    }
  }
}

bool DumpScanner::complete() const {
  const std::string_view last = trim(head_).empty() ? last_line_ : head_;
  return last.starts_with(end_marker);
}

}  // namespace zv::backup
