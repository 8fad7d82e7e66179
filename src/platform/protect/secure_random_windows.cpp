/*
 * Fills a string from the system generator piece by piece; a failed call returns an error, never a
 * partly filled string.
 */
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "platform/protect/secure_random.hpp"

namespace zv::platform {

// The system's preferred random generator (CNG), seeded by Windows itself.
Result<std::string> secure_random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    // The call takes a 32-bit length, so each piece is at most 1 GiB: 2.5 GiB takes three calls.
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(count - got, 1u << 30));
    const NTSTATUS status =
        BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data() + got), piece,
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status))
      return fail("the system's random source failed (status " + std::to_string(status) + ")");
    got += piece;
  }
  return bytes;
}

}  // namespace zv::platform
