#include "commands/json_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include "common/utf8.hpp"

namespace zv::commands {

namespace {

// JSON text (RFC 8259) read without recursion. Each open array or object is
// on a stack and the next value goes into the innermost one, so the
// addresses on the stack stay valid (an outer container only grows once its
// inner one has closed). A string is copied once, straight from the text
// into a buffer of its final size: a large argument costs its own size
// once, not again for the reader's working buffers.
class Reader {
 public:
  Reader(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

  bool document(Json& root) {
    Json* slot = &root;  // where the next value goes
    for (;;) {
      skip_space();
      const char c = peek();
      if (c == '{' || c == '[') {
        if (open_.size() >= max_depth_) return fail(JsonFailure::TooDeep);
        ++at_;
        *slot = c == '{' ? Json::object() : Json::array();
        open_.push_back(slot);
        skip_space();
        if (peek() != (c == '{' ? '}' : ']')) {
          slot = next_slot(*slot);
          if (slot == nullptr) return false;
          continue;
        }
        ++at_;
        open_.pop_back();
      } else if (!scalar(*slot)) {
        return false;
      }
      // After a value: the next element of the innermost container, or the
      // end of one or more containers, or the end of the text.
      for (;;) {
        skip_space();
        if (open_.empty()) return at_ == text_.size() || fail(JsonFailure::Invalid);
        Json& container = *open_.back();
        if (peek() == ',') {
          ++at_;
          slot = next_slot(container);
          if (slot == nullptr) return false;
          break;
        }
        if (peek() != (container.is_object() ? '}' : ']')) return fail(JsonFailure::Invalid);
        ++at_;
        open_.pop_back();
      }
    }
  }

  JsonFailure failure = JsonFailure::Invalid;

 private:
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool fail(JsonFailure why) {
    failure = why;
    return false;
  }

  void skip_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  // The place of the next element: a new array element, or the value of the
  // key read here (a repeated key keeps its last value, as JSON readers
  // commonly do).
  Json* next_slot(Json& container) {
    if (container.is_array()) {
      container.push_back(Json());
      return &container.back();
    }
    skip_space();
    std::string key;
    if (peek() != '"' || !string(key)) {
      failure = JsonFailure::Invalid;
      return nullptr;
    }
    skip_space();
    if (peek() != ':') {
      failure = JsonFailure::Invalid;
      return nullptr;
    }
    ++at_;
    return &container[std::move(key)];
  }

  bool scalar(Json& out) {
    const char c = peek();
    if (c == '"') {
      std::string value;
      if (!string(value)) return false;
      out = std::move(value);
      return true;
    }
    if (c == '-' || digit(c)) return number(out);
    for (auto [word, value] : {std::pair<std::string_view, Json>{"true", true},
                               {"false", false},
                               {"null", nullptr}}) {
      if (text_.substr(at_, word.size()) == word) {
        at_ += word.size();
        out = std::move(value);
        return true;
      }
    }
    return fail(JsonFailure::Invalid);
  }

  bool number(Json& out) {
    const std::size_t start = at_;
    bool whole = true;
    if (peek() == '-') ++at_;
    if (peek() == '0') {
      ++at_;
    } else if (digit(peek())) {
      while (digit(peek())) ++at_;
    } else {
      return fail(JsonFailure::Invalid);
    }
    if (peek() == '.') {
      whole = false;
      ++at_;
      if (!digit(peek())) return fail(JsonFailure::Invalid);
      while (digit(peek())) ++at_;
    }
    if (peek() == 'e' || peek() == 'E') {
      whole = false;
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!digit(peek())) return fail(JsonFailure::Invalid);
      while (digit(peek())) ++at_;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + at_;
    // Whole numbers stay whole while they fit, as the JSON library keeps them.
    if (whole && *first == '-') {
      std::int64_t value = 0;
      if (auto [end, error] = std::from_chars(first, last, value); error == std::errc() && end == last) {
        out = value;
        return true;
      }
    } else if (whole) {
      std::uint64_t value = 0;
      if (auto [end, error] = std::from_chars(first, last, value); error == std::errc() && end == last) {
        out = value;
        return true;
      }
    }
    double value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    if (error == std::errc::result_out_of_range) {
      // Too small for a double reads as zero (or nearly); too large is
      // refused, as the JSON library does.
      value = std::strtod(std::string(first, last).c_str(), nullptr);
      if (!std::isfinite(value)) return fail(JsonFailure::Invalid);
    } else if (error != std::errc() || end != last) {
      return fail(JsonFailure::Invalid);
    }
    out = value;
    return true;
  }

  // At the opening quote.
  bool string(std::string& out) {
    const std::size_t start = ++at_;
    std::size_t end = start;
    bool escaped = false;
    while (end < text_.size() && text_[end] != '"') {
      if (static_cast<unsigned char>(text_[end]) < 0x20) return fail(JsonFailure::Invalid);
      if (text_[end] == '\\') {
        escaped = true;
        ++end;
      }
      ++end;
    }
    if (end >= text_.size()) return fail(JsonFailure::Invalid);
    const std::string_view raw = text_.substr(start, end - start);
    at_ = end + 1;
    if (!is_valid_utf8(raw)) return fail(JsonFailure::Invalid);
    if (!escaped) {
      out.assign(raw);
      return true;
    }
    out.reserve(raw.size());  // escapes only ever shorten the text
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\') {
        out.push_back(raw[i]);
        continue;
      }
      const char e = raw[++i];
      switch (e) {
        case '"': case '\\': case '/': out.push_back(e); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          char32_t unit = 0;
          if (!hex4(raw, i + 1, unit)) return fail(JsonFailure::Invalid);
          i += 4;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(JsonFailure::Invalid);
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate must be followed by an escaped low one.
            char32_t low = 0;
            if (raw.substr(i + 1, 2) != "\\u" || !hex4(raw, i + 3, low) || low < 0xDC00 ||
                low > 0xDFFF)
              return fail(JsonFailure::Invalid);
            i += 6;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, unit);
          break;
        }
        default: return fail(JsonFailure::Invalid);
      }
    }
    return true;
  }

  static bool hex4(std::string_view raw, std::size_t from, char32_t& unit) {
    if (from + 4 > raw.size()) return false;
    unit = 0;
    for (std::size_t i = from; i < from + 4; ++i) {
      const char c = raw[i];
      const int v = digit(c) ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (v < 0) return false;
      unit = unit * 16 + static_cast<char32_t>(v);
    }
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  const std::size_t max_depth_;
  std::vector<Json*> open_;
};

}  // namespace

std::expected<Json, JsonFailure> read_json(std::string_view text, std::size_t max_depth) {
  Json document;
  Reader reader(text, max_depth);
  if (!reader.document(document)) return std::unexpected(reader.failure);
  return document;
}

}  // namespace zv::commands
