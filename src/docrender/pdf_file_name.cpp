#include "docrender/pdf_file_name.hpp"

#include <unicode/uchar.h>

#include <string_view>

#include "common/utf8.hpp"

namespace zv::docrender {

namespace {

// Alphabetic or numeric in the Unicode sense: the Alphabetic property, or a
// number of any kind (decimal digits, letter numbers such as Roman numerals,
// other numbers such as fractions and superscripts).
bool letter_or_digit(char32_t c) {
  const auto code_point = static_cast<UChar32>(c);
  if (u_isUAlphabetic(code_point)) return true;
  switch (u_charType(code_point)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool kept(char32_t c) {
  switch (c) {
    case U' ':
    case U'-':
    case U'_':
    case U'.':
    case U'(':
    case U')':
      return true;
    default:
      return letter_or_digit(c);
  }
}

// After the replacement the only white space left is the plain space.
std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string pdf_file_name(const std::optional<std::string>& name) {
  std::string replaced;
  for (char32_t c : decode_utf8(name.value_or(default_document_name)))
    append_utf8(replaced, kept(c) ? c : U'-');

  std::string_view text = trim_spaces(replaced);
  while (text.ends_with(".pdf")) text.remove_suffix(4);
  text = trim_spaces(text);

  std::string file(text.empty() ? std::string_view(default_document_name) : text);
  return file + ".pdf";
}

}  // namespace zv::docrender
