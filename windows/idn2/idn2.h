#pragma once
// The few libidn2 calls the URL parser makes, for the Windows build, where
// Debian has no libidn2: answered by the system's own IDNA conversion
// (IdnToAscii). Only the Windows build puts this folder on its include path.

#include <cstdint>

inline constexpr int IDN2_OK = 0;
inline constexpr int IDN2_MALLOC = -100;
inline constexpr int IDN2_ENCODING_ERROR = -200;
inline constexpr int IDN2_INVALID_LABEL = -300;
inline constexpr int IDN2_NONTRANSITIONAL = 4;
inline constexpr int IDN2_NO_ALABEL_ROUNDTRIP = 128;
inline constexpr unsigned IDN2_LABEL_MAX_LENGTH = 63;

// input: UTF-8 domain. *output: ASCII, freed with idn2_free.
int idn2_lookup_u8(const uint8_t* input, uint8_t** output, int flags);
void idn2_free(void* pointer);
const char* idn2_strerror(int rc);
