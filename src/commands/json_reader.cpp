#include "commands/json_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <optional>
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
// once, not again for the reader's working buffers. Without Build it only
// checks the text, by the same rules, and builds nothing (every slot is
// null).
// A top-level text at least this long takes over the buffer when reading
// may reuse it; shorter ones are copied out of it as usual.
constexpr std::size_t donated_bytes = std::size_t{64} << 10;

template <bool Build>
class Reader {
 public:
  Reader(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

  bool document(Json* root) {
    Json* slot = root;  // where the next value goes
    for (;;) {
      skip_space();
      const char c = peek();
      if (c == '{' || c == '[') {
        if (open_.size() >= max_depth_) return fail(JsonFailure::TooDeep);
        ++at_;
        if constexpr (Build) *slot = c == '{' ? Json::object() : Json::array();
        open_.push_back({slot, c == '{'});
        skip_space();
        if (peek() != (c == '{' ? '}' : ']')) {
          slot = next_slot(open_.back());
          if (!slot && failed_) return false;
          continue;
        }
        ++at_;
        open_.pop_back();
      } else if (!scalar(slot)) {
        return false;
      }
      // After a value: the next element of the innermost container, or the
      // end of one or more containers, or the end of the text.
      for (;;) {
        skip_space();
        if (open_.empty()) return at_ == text_.size() || fail(JsonFailure::Invalid);
        const Open& container = open_.back();
        if (peek() == ',') {
          ++at_;
          slot = next_slot(container);
          if (!slot && failed_) return false;
          break;
        }
        if (peek() != (container.is_object ? '}' : ']')) return fail(JsonFailure::Invalid);
        ++at_;
        open_.pop_back();
      }
    }
  }

  JsonFailure failure = JsonFailure::Invalid;

 private:
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // An open array or object: its place in the document (null without
  // Build) and its kind.
  struct Open {
    Json* value;
    bool is_object;
  };

  bool fail(JsonFailure why) {
    failure = why;
    failed_ = true;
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
  // Null (and failed_ set) on a failure, and always null without Build.
  Json* next_slot(const Open& container) {
    if (!container.is_object) {
      if constexpr (!Build) return nullptr;
      container.value->push_back(Json());
      return &container.value->back();
    }
    skip_space();
    std::string key;
    if (peek() != '"' || !string(Build ? &key : nullptr)) {
      fail(JsonFailure::Invalid);
      return nullptr;
    }
    skip_space();
    if (peek() != ':') {
      fail(JsonFailure::Invalid);
      return nullptr;
    }
    ++at_;
    if constexpr (!Build) return nullptr;
    if (donation && open_.size() == 1) {
      if (donation->active && donation->key == key) donation->active = false;
      last_key_ = key;
    }
    return &(*container.value)[std::move(key)];
  }

  bool scalar(Json* out) {
    const char c = peek();
    if (c == '"') {
      if constexpr (!Build) return string(nullptr);
      if (donation && !donation->active && open_.size() == 1 && open_.back().is_object) {
        // Checked now, decoded into place once the whole text is read.
        const std::size_t quote = at_;
        if (!string(nullptr)) return false;
        if (at_ - quote - 2 >= donated_bytes) {
          *donation = {last_key_, quote + 1, at_ - 1, true};
          *out = std::string();
          return true;
        }
        at_ = quote;  // a short text is read again, into its own string
      }
      std::string value;
      if (!string(&value)) return false;
      *out = std::move(value);
      return true;
    }
    if (c == '-' || digit(c)) return number(out);
    for (auto [word, value] : {std::pair<std::string_view, int>{"true", 1},
                               {"false", 0},
                               {"null", -1}}) {
      if (text_.substr(at_, word.size()) == word) {
        at_ += word.size();
        if constexpr (Build) {
          if (value < 0) *out = nullptr;
          else *out = value == 1;
        }
        return true;
      }
    }
    return fail(JsonFailure::Invalid);
  }

  template <class T>
  static void store(Json* out, T value) {
    if constexpr (Build) *out = value;
  }

  bool number(Json* out) {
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
    // A short number without a fraction or exponent fits whatever it holds;
    // checking needs nothing more.
    if (!Build && whole && last - first <= 18) return true;
    // Whole numbers stay whole while they fit, as the JSON library keeps them.
    if (whole && *first == '-') {
      std::int64_t value = 0;
      if (auto [end, error] = std::from_chars(first, last, value); error == std::errc() && end == last) {
        store(out, value);
        return true;
      }
    } else if (whole) {
      std::uint64_t value = 0;
      if (auto [end, error] = std::from_chars(first, last, value); error == std::errc() && end == last) {
        store(out, value);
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
    store(out, value);
    return true;
  }

  // At the opening quote. Without an out, only checks.
  bool string(std::string* out) {
    const std::size_t start = ++at_;
    std::size_t end = start + plain_string_prefix(text_.substr(start));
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
      if (out) out->assign(raw);
      return true;
    }
    if (!out) return decode_string(raw, nullptr).has_value() || fail(JsonFailure::Invalid);
    out->resize(raw.size());  // escapes only ever shorten the text
    const auto written = decode_string(raw, out->data());
    if (!written) return fail(JsonFailure::Invalid);
    out->resize(*written);
    return true;
  }

 public:
  // The characters of a string's text between its quotes, escapes replaced,
  // written from `into` on (nothing is written without it); their length,
  // or nothing for a malformed escape. Each character is written no further
  // on than where it was read, so `into` may be the start of the text's own
  // buffer.
  static std::optional<std::size_t> decode_string(std::string_view raw, char* into) {
    std::size_t written = 0;
    const auto put = [&](char c) {
      if (into) into[written] = c;
      ++written;
    };
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\') {
        // A run of plain bytes in one move.
        std::size_t run = raw.find('\\', i);
        if (run == std::string_view::npos) run = raw.size();
        if (into) std::memmove(into + written, raw.data() + i, run - i);
        written += run - i;
        i = run - 1;
        continue;
      }
      const char e = raw[++i];
      switch (e) {
        case '"': case '\\': case '/': put(e); break;
        case 'b': put('\b'); break;
        case 'f': put('\f'); break;
        case 'n': put('\n'); break;
        case 'r': put('\r'); break;
        case 't': put('\t'); break;
        case 'u': {
          char32_t unit = 0;
          if (!hex4(raw, i + 1, unit)) return std::nullopt;
          i += 4;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate must be followed by an escaped low one.
            char32_t low = 0;
            if (raw.substr(i + 1, 2) != "\\u" || !hex4(raw, i + 3, low) || low < 0xDC00 ||
                low > 0xDFFF)
              return std::nullopt;
            i += 6;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          std::string utf8;
          append_utf8(utf8, unit);
          for (char c : utf8) put(c);
          break;
        }
        default: return std::nullopt;
      }
    }
    return written;
  }

 private:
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
  bool failed_ = false;
  std::vector<Open> open_;

 public:
  // The one large text among the top-level members that takes over the
  // text's own buffer once reading is done (read_json_reusing): where it is
  // and under which key. It stays empty in the document until then; a later
  // member of the same key replaces it, as it would any value.
  struct Donation {
    std::string key;
    std::size_t start = 0, end = 0;  // between its quotes
    bool active = false;
  };
  Donation* donation = nullptr;

 private:
  std::string last_key_;  // of the top-level member being read, while donating
};

}  // namespace

std::size_t plain_string_prefix(std::string_view text) {
  // A byte is below 0x20, or equal to one of the two, exactly when its lane
  // of the word below has its high bit set (the usual test for a zero byte
  // after subtracting or xoring; bytes of 0x80 and above never match).
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  std::size_t i = 0;
  for (; text.size() - i >= 8; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    const std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
    if (below_space | has_zero(word ^ (ones * '"')) | has_zero(word ^ (ones * '\\'))) break;
  }
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == '"' || c == '\\') break;
    ++i;
  }
  return i;
}

std::expected<Json, JsonFailure> read_json(std::string_view text, std::size_t max_depth) {
  Json document;
  Reader<true> reader(text, max_depth);
  if (!reader.document(&document)) return std::unexpected(reader.failure);
  return document;
}

std::expected<Json, JsonFailure> read_json_reusing(std::string&& text, std::size_t max_depth) {
  Json document;
  Reader<true>::Donation donation;
  {
    Reader<true> reader(text, max_depth);
    reader.donation = &donation;
    if (!reader.document(&document)) return std::unexpected(reader.failure);
  }
  if (!donation.active) return document;
  // The text was checked while reading; it is decoded to the front of its own
  // buffer, which the document then keeps.
  const std::string_view raw = std::string_view(text).substr(donation.start, donation.end - donation.start);
  const auto length = Reader<true>::decode_string(raw, text.data());
  auto member = document.find(donation.key);
  if (!length || member == document.end()) return std::unexpected(JsonFailure::Invalid);
  text.resize(*length);
  *member = std::move(text);
  return document;
}

std::expected<void, JsonFailure> check_json(std::string_view text, std::size_t max_depth) {
  Reader<false> reader(text, max_depth);
  if (!reader.document(nullptr)) return std::unexpected(reader.failure);
  return {};
}

}  // namespace zv::commands
