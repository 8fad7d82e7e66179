#pragma once
// The connector of this installation: found beside the running program, the
// engine checked against the digest of the engine that ships with this build
// once per process.

#include "common/result.hpp"
#include "tally/connector_rules.hpp"

namespace zv::tally {

Result<ConnectorCommand> installed_connector();

}  // namespace zv::tally
