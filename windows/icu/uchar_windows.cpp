#include "unicode/uchar.h"

#include <windows.h>

#include <mutex>

// icu.dll when the system has it; otherwise (older Windows, Wine) the
// system's own character types, which know letters and decimal digits but
// not the Alphabetic property's marks or other kinds of numbers: a PDF's
// file name then keeps fewer characters, never more.

namespace {

using IsAlphabetic = UBool (*)(UChar32);
using CharType = std::int8_t (*)(UChar32);

struct Icu {
  IsAlphabetic is_alphabetic = nullptr;
  CharType char_type = nullptr;
};

const Icu& icu() {
  static Icu loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    HMODULE module = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return;
    auto alphabetic = reinterpret_cast<IsAlphabetic>(reinterpret_cast<void*>(GetProcAddress(module, "u_isUAlphabetic")));
    auto type = reinterpret_cast<CharType>(reinterpret_cast<void*>(GetProcAddress(module, "u_charType")));
    if (alphabetic != nullptr && type != nullptr) loaded = {alphabetic, type};
  });
  return loaded;
}

WORD system_type(UChar32 c) {
  if (c < 0 || c > 0xFFFF) return 0;
  const wchar_t unit = static_cast<wchar_t>(c);
  WORD type = 0;
  return GetStringTypeW(CT_CTYPE1, &unit, 1, &type) ? type : 0;
}

}  // namespace

UBool u_isUAlphabetic(UChar32 c) {
  if (icu().is_alphabetic != nullptr) return icu().is_alphabetic(c);
  return (system_type(c) & C1_ALPHA) != 0 ? 1 : 0;
}

std::int8_t u_charType(UChar32 c) {
  if (icu().char_type != nullptr) return icu().char_type(c);
  return (system_type(c) & C1_DIGIT) != 0 ? U_DECIMAL_DIGIT_NUMBER : U_UNASSIGNED;
}
