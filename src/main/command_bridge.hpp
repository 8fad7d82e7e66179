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
                commands::AccessRules rules);

  // The IPC scheme's handler; main thread.
  void handle(shell::IpcCall call, std::function<void(shell::IpcReply)> respond);

 private:
  class Threads;
  shell::AppHandle app_;
  std::shared_ptr<const commands::CommandTable> table_;
  commands::AccessRules rules_;
  std::shared_ptr<Threads> threads_;
};

}  // namespace zv::app
