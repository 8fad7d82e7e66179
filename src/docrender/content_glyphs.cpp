#include "docrender/content_glyphs.hpp"

#include <cstddef>
#include <vector>

namespace zv::docrender {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool is_delimiter(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}' || c == '/' || c == '%';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Operand {
  enum class Kind { Name, String, Other } kind;
  std::string value;
};

class Scanner {
 public:
  Scanner(std::string_view content, const ShownText& shown) : in_(content), shown_(shown) {}

  bool run() {
    while (true) {
      skip_space_and_comments();
      if (at_ >= in_.size()) return true;
      const char c = in_[at_];
      if (c == '(') {
        if (!literal_string()) return false;
      } else if (c == '<' && peek(1) == '<') {
        at_ += 2;
        operands_.push_back({Operand::Kind::Other, {}});
      } else if (c == '>' && peek(1) == '>') {
        at_ += 2;
      } else if (c == '<') {
        if (!hex_string()) return false;
      } else if (c == '/') {
        ++at_;
        operands_.push_back({Operand::Kind::Name, name()});
      } else if (c == '[' || c == ']' || c == '{' || c == '}') {
        ++at_;
      } else if (c == ')' || c == '>') {
        return false;  // a string or dictionary end with no start
      } else {
        const std::string_view word = regular();
        if (word.empty()) return false;
        if (!word_token(word)) return false;
      }
    }
  }

 private:
  char peek(std::size_t ahead) const {
    return at_ + ahead < in_.size() ? in_[at_ + ahead] : '\0';
  }

  void skip_space_and_comments() {
    while (at_ < in_.size()) {
      if (is_space(in_[at_])) {
        ++at_;
      } else if (in_[at_] == '%') {
        while (at_ < in_.size() && in_[at_] != '\n' && in_[at_] != '\r') ++at_;
      } else {
        return;
      }
    }
  }

  std::string_view regular() {
    const std::size_t start = at_;
    while (at_ < in_.size() && !is_space(in_[at_]) && !is_delimiter(in_[at_])) ++at_;
    return in_.substr(start, at_ - start);
  }

  std::string name() {
    std::string out;
    const std::string_view raw = regular();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '#' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 &&
          hex_value(raw[i + 2]) >= 0) {
        out += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
        i += 2;
      } else {
        out += raw[i];
      }
    }
    return out;
  }

  bool literal_string() {
    ++at_;  // "("
    std::string out;
    int depth = 1;
    while (at_ < in_.size()) {
      const char c = in_[at_++];
      if (c == '\\') {
        if (at_ >= in_.size()) return false;
        const char e = in_[at_++];
        switch (e) {
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case '\r':
            if (at_ < in_.size() && in_[at_] == '\n') ++at_;
            break;  // a line continued
          case '\n': break;
          default:
            if (e >= '0' && e <= '7') {
              int value = e - '0';
              for (int n = 0; n < 2 && at_ < in_.size() && in_[at_] >= '0' && in_[at_] <= '7'; ++n)
                value = value * 8 + (in_[at_++] - '0');
              out += static_cast<char>(value & 0xff);
            } else {
              out += e;  // "\(", "\)", "\\" and unknown escapes stand for the character
            }
        }
      } else if (c == '(') {
        ++depth;
        out += c;
      } else if (c == ')') {
        if (--depth == 0) {
          operands_.push_back({Operand::Kind::String, std::move(out)});
          return true;
        }
        out += c;
      } else {
        out += c;
      }
    }
    return false;
  }

  bool hex_string() {
    ++at_;  // "<"
    std::string out;
    int high = -1;
    while (at_ < in_.size()) {
      const char c = in_[at_++];
      if (c == '>') {
        if (high >= 0) out += static_cast<char>(high << 4);
        operands_.push_back({Operand::Kind::String, std::move(out)});
        return true;
      }
      if (is_space(c)) continue;
      const int value = hex_value(c);
      if (value < 0) return false;
      if (high < 0) {
        high = value;
      } else {
        out += static_cast<char>((high << 4) | value);
        high = -1;
      }
    }
    return false;
  }

  // Skips an inline image's data: from after "ID" and its one white-space
  // byte to the "EI" that stands alone.
  bool skip_inline_image() {
    if (at_ < in_.size()) ++at_;
    while (at_ + 1 < in_.size()) {
      if (in_[at_] == 'E' && in_[at_ + 1] == 'I' && at_ > 0 && is_space(in_[at_ - 1]) &&
          (at_ + 2 >= in_.size() || is_space(in_[at_ + 2]) || is_delimiter(in_[at_ + 2]))) {
        at_ += 2;
        return true;
      }
      ++at_;
    }
    return false;
  }

  bool word_token(std::string_view word) {
    const char first = word.front();
    if ((first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.' ||
        word == "true" || word == "false" || word == "null") {
      operands_.push_back({Operand::Kind::Other, {}});
      return true;
    }
    if (word == "q") {
      saved_.push_back(font_);
    } else if (word == "Q") {
      // An unbalanced "Q" is ignored, as viewers do.
      if (!saved_.empty()) {
        font_ = std::move(saved_.back());
        saved_.pop_back();
      }
    } else if (word == "Tf") {
      for (const auto& operand : operands_)
        if (operand.kind == Operand::Kind::Name) font_ = operand.value;
    } else if (word == "Tj" || word == "TJ" || word == "'" || word == "\"") {
      for (const auto& operand : operands_)
        if (operand.kind == Operand::Kind::String) shown_(font_, operand.value);
    } else if (word == "ID") {
      operands_.clear();
      return skip_inline_image();
    }
    operands_.clear();
    return true;
  }

  std::string_view in_;
  const ShownText& shown_;
  std::size_t at_ = 0;
  std::vector<Operand> operands_;
  std::string font_;
  std::vector<std::string> saved_;  // the fonts of the enclosing "q"s
};

}  // namespace

bool scan_shown_text(std::string_view content, const ShownText& shown) {
  return Scanner(content, shown).run();
}

void add_two_byte_glyphs(std::string_view bytes, std::set<unsigned>& glyphs) {
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    glyphs.insert((static_cast<unsigned char>(bytes[i]) << 8) |
                  static_cast<unsigned char>(bytes[i + 1]));
}

}  // namespace zv::docrender
