#include "platform/protect/sodium_init.hpp"

#include <sodium.h>

namespace zv::platform {

Status ensure_sodium() {
  // sodium_init is safe to call from several threads and more than once; a
  // function-local static still keeps the answer so it runs once.
  static const int result = sodium_init();
  if (result < 0) return fail("the cryptography library could not be initialised");
  return {};
}

}  // namespace zv::platform
