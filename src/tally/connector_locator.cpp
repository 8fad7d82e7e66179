/*
 * Chooses the program that reads Tally: the engine under the resource folder if present, otherwise
 * the standalone connector. An engine that is there but fails its check ends the search with that
 * error; the connector is not tried.
 */
#include "tally/connector_locator.hpp"

#include <string>
#include <system_error>

#include "platform/fs/folders.hpp"

namespace zv::tally {

namespace {
// The error_code form reports file system errors without throwing; a path that cannot be examined
// counts as absent.
bool present(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error) && !error;
}
}  // namespace

std::filesystem::path engine_program(const std::filesystem::path& resource_dir) {
  return resource_dir / "local-runtime" / "engine" /
         (std::string("zentavo-engine") + platform::executable_suffix);
}

std::filesystem::path standalone_connector(const std::filesystem::path& resource_dir) {
  return resource_dir / "connector" /
         (std::string("Zentavo-Tally-Connector") + platform::executable_suffix);
}

Result<ConnectorCommand> ConnectorLocator::locate(
    const std::optional<std::filesystem::path>& resource_dir) {
  if (!resource_dir) return fail("Zentavo could not find the folder it is installed in.");
  const auto engine = engine_program(*resource_dir);
  if (present(engine)) {
    // The first outcome, good or bad, is kept for later calls, so check_ does not run again once
    // it has returned.
    std::call_once(checked_, [&] { outcome_ = check_(engine); });
    if (!outcome_) return fail(outcome_.error());
    return ConnectorCommand{engine, {"--tally-connector"}};
  }
  const auto connector = standalone_connector(*resource_dir);
  if (present(connector)) return ConnectorCommand{connector, {}};
  return fail("This copy of Zentavo cannot read Tally by itself.");
}

}  // namespace zv::tally
