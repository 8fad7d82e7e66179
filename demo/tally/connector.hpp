#pragma once
// The bundled Tally connector, run by the demo engine with
// "--tally-connector" and built on its own as Zentavo-Tally-Connector.
//
//   --list --json --port P                        one listing object line
//   --json --code C --map - --server S --port P [--history]
//                                                 import: event lines, then
//                                                 the books sent to S
//   --sync --server S --port P                    sync (token in
//                                                 ZENTAVO_SYNC_TOKEN)
//
// The events and the listing are described in the README, for the web
// application's developers.

namespace zv::demo::tally {

// arguments: everything after the program (and after "--tally-connector").
// Returns the exit code.
int run_connector(int count, char** arguments);

}  // namespace zv::demo::tally
