#include "platform/protect/secure_random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace zv::platform {

Result<std::string> secure_random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    // Blocks only until the kernel's pool is first initialised at boot.
    ssize_t n = ::getrandom(bytes.data() + got, count - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error());
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

}  // namespace zv::platform
