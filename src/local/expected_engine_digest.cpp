#include "local/engine_integrity.hpp"

// Generated at build time from the engine that ships with this build.
#include "local/engine_digest.hpp"

namespace zv::local {

Status verify_engine_file(const std::filesystem::path& path) {
  return verify_engine_file(path, build::expected_engine_digest);
}

}  // namespace zv::local
