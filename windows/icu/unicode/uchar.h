#pragma once
// The two Unicode character questions the portable code asks of ICU
// (src/docrender/pdf_file_name.cpp), answered on Windows by the ICU that
// Windows 10 (1903 and later) ships as icu.dll (uchar_windows.cpp).

#include <cstdint>

using UChar32 = std::int32_t;
using UBool = std::int8_t;

// ICU's general categories, with ICU's own numbers.
enum UCharCategory : std::int8_t {
  U_UNASSIGNED = 0,
  U_UPPERCASE_LETTER = 1,
  U_LOWERCASE_LETTER = 2,
  U_TITLECASE_LETTER = 3,
  U_MODIFIER_LETTER = 4,
  U_OTHER_LETTER = 5,
  U_NON_SPACING_MARK = 6,
  U_ENCLOSING_MARK = 7,
  U_COMBINING_SPACING_MARK = 8,
  U_DECIMAL_DIGIT_NUMBER = 9,
  U_LETTER_NUMBER = 10,
  U_OTHER_NUMBER = 11,
};

UBool u_isUAlphabetic(UChar32 c);
std::int8_t u_charType(UChar32 c);
