#pragma once
// Finding the connector in the installation: the engine program first (it
// serves as the connector with "--tally-connector"), else the stand-alone
// connector program.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "common/result.hpp"
#include "tally/connector_rules.hpp"

namespace zv::tally {

class ConnectorLocator {
 public:
  // Checks the engine program before it is ever run as the connector.
  using EngineCheck = std::function<Status(const std::filesystem::path& engine)>;

  explicit ConnectorLocator(EngineCheck check) : check_(std::move(check)) {}

  // resource_dir: the installation folder, or nothing when it cannot be
  // found. The engine check runs at most once for this locator, on the first
  // lookup that finds the engine; its outcome is reused by every later one.
  Result<ConnectorCommand> locate(const std::optional<std::filesystem::path>& resource_dir);

 private:
  EngineCheck check_;
  std::once_flag checked_;
  Status outcome_;  // written once under checked_, read only after it
};

// The paths of both programs below the installation folder.
std::filesystem::path engine_program(const std::filesystem::path& resource_dir);
std::filesystem::path standalone_connector(const std::filesystem::path& resource_dir);

}  // namespace zv::tally
