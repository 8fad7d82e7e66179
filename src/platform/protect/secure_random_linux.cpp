#include "platform/protect/secure_random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "platform/os_error.hpp"
#include "platform/system_call_linux.hpp"

namespace zv::platform {

Result<std::string> secure_random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    // Blocks only until the kernel's pool is first initialised at boot.
    const ssize_t n = retry_interrupted([&] { return ::getrandom(bytes.data() + got, count - got, 0); });
    if (n < 0) return fail(last_os_error());
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

}  // namespace zv::platform
