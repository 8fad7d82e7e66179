#include "idn2.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

// UTS #46 on Windows through the ICU that Windows 10 (1903 and later) ships
// as icu.dll, with the URL Standard's settings: non-transitional, CheckBidi
// and CheckJoiners on, STD3 rules, hyphen checks and DNS lengths off. The
// system's older IdnToAscii maps "ß" to "ss" (IDNA2003), which would name
// another host than the web view does, so without icu.dll a label that
// needs more than the parser's own one-pass conversion (letters in their
// usual form) is refused rather than converted differently.

namespace {

using UIDNA = void;
struct UIDNAInfo {
  int16_t size;
  int8_t is_transitional_different;
  int8_t reserved_b3;
  uint32_t errors;
  int32_t reserved_i2;
  int32_t reserved_i3;
};
using OpenUts46 = UIDNA* (*)(uint32_t options, int* error);
using NameToAscii = int32_t (*)(const UIDNA*, const char* name, int32_t length, char* dest,
                                int32_t capacity, UIDNAInfo* info, int* error);

constexpr uint32_t kCheckBidi = 4, kCheckContextJ = 8, kNontransitionalToAscii = 0x10;
// Empty label, label and domain too long, leading and trailing hyphen,
// hyphens in the third and fourth place: checks the URL Standard turns off.
constexpr uint32_t kIgnoredErrors = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20;
constexpr int IDN2_NO_ICU = -400;

struct Icu {
  NameToAscii to_ascii = nullptr;
  UIDNA* idna = nullptr;  // immutable once made; ICU allows use from any thread
};

const Icu& icu() {
  static Icu loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    HMODULE library = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) return;
    auto open = reinterpret_cast<OpenUts46>(
        reinterpret_cast<void*>(GetProcAddress(library, "uidna_openUTS46")));
    auto to_ascii = reinterpret_cast<NameToAscii>(
        reinterpret_cast<void*>(GetProcAddress(library, "uidna_nameToASCII_UTF8")));
    if (open == nullptr || to_ascii == nullptr) return;
    int error = 0;
    UIDNA* idna = open(kCheckBidi | kCheckContextJ | kNontransitionalToAscii, &error);
    if (idna == nullptr || error > 0) return;
    loaded.to_ascii = to_ascii;
    loaded.idna = idna;
  });
  return loaded;
}

}  // namespace

int idn2_lookup_u8(const uint8_t* input, uint8_t** output, int /*flags*/) {
  *output = nullptr;
  const Icu& system_icu = icu();
  if (system_icu.idna == nullptr) return IDN2_NO_ICU;
  const char* name = reinterpret_cast<const char*>(input);
  const auto length = static_cast<int32_t>(std::strlen(name));
  std::string ascii(1024, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info{sizeof(UIDNAInfo), 0, 0, 0, 0, 0};
    int error = 0;
    const int32_t written = system_icu.to_ascii(system_icu.idna, name, length, ascii.data(),
                                                static_cast<int32_t>(ascii.size()), &info, &error);
    if (error == 15 /* U_BUFFER_OVERFLOW_ERROR */ && attempt == 0) {
      ascii.resize(static_cast<std::size_t>(written) + 1);
      continue;
    }
    if (error > 0) return IDN2_ENCODING_ERROR;
    if ((info.errors & ~kIgnoredErrors) != 0) return IDN2_INVALID_LABEL;
    ascii.resize(static_cast<std::size_t>(written));
    auto* copy = static_cast<uint8_t*>(std::malloc(ascii.size() + 1));
    if (copy == nullptr) return IDN2_MALLOC;
    std::memcpy(copy, ascii.c_str(), ascii.size() + 1);
    *output = copy;
    return IDN2_OK;
  }
  return IDN2_MALLOC;
}

void idn2_free(void* pointer) { std::free(pointer); }

const char* idn2_strerror(int rc) {
  switch (rc) {
    case IDN2_OK: return "success";
    case IDN2_MALLOC: return "out of memory";
    case IDN2_ENCODING_ERROR: return "the name is not valid text";
    case IDN2_NO_ICU: return "international domain names need Windows 10 version 1903 or later";
    default: return "the name breaks the rules for international domain names";
  }
}
