#include "tally/installed_connector.hpp"

#include "local/engine_integrity.hpp"
#include "platform/fs/folders.hpp"
#include "tally/connector_locator.hpp"

namespace zv::tally {

Result<ConnectorCommand> installed_connector() {
  // One locator for the whole process, so the engine is hashed at most once.
  static ConnectorLocator locator(
      [](const std::filesystem::path& engine) { return local::verify_engine_file(engine); });
  return locator.locate(platform::executable_dir());
}

}  // namespace zv::tally
