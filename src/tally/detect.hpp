#pragma once
// Finding out whether Tally can be reached: a probe of its port, then one
// listing run of the connector.

#include <cstdint>
#include <functional>

#include "commands/arguments.hpp"
#include "common/result.hpp"
#include "tally/connector_rules.hpp"

namespace zv::tally {

using LocateConnector = std::function<Result<ConnectorCommand>()>;

// The connector's own listing object, or {"ok": false, "reason", "port", ...}
// built here. Blocks: run it as background work.
commands::Json detect_tally(const LocateConnector& locate, std::uint16_t port);

}  // namespace zv::tally
