#pragma once
// Connects the pages' calls that arrive over the IPC scheme to the command
// table: the shell's threads on one side, the portable dispatch on the other.

#include <memory>

#include "commands/command_table.hpp"
#include "platform/shell/application.hpp"
#include "platform/shell/ipc_scheme.hpp"

namespace zv::app {

class CommandBridge {
 public:
  CommandBridge(shell::AppHandle app, std::shared_ptr<const commands::CommandTable> table,
                std::shared_ptr<const commands::LiveAccessRules> rules);

  // The IPC scheme's handler; main thread.
  void handle(shell::IpcCall call, shell::IpcResponder reply);

  // The handler to register on the shell's builder; it holds the bridge.
  static shell::IpcHandler handler(std::shared_ptr<CommandBridge> bridge);

 private:
  class Threads;
  shell::AppHandle app_;
  std::shared_ptr<const commands::CommandTable> table_;
  std::shared_ptr<const commands::LiveAccessRules> rules_;
  std::shared_ptr<Threads> threads_;
};

}  // namespace zv::app
