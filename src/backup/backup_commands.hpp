#pragma once
// backup_status, backup_now, backup_set_folder and restore_backup on the
// command surface.

#include <functional>
#include <memory>

#include "backup/backups.hpp"
#include "commands/command_table.hpp"
#include "common/result.hpp"

namespace zv::backup {

struct BackupServices {
  // The running local mode's backups; null when the books are not kept on
  // this computer.
  std::function<std::shared_ptr<Backups>()> backups;
  // Asks the owner in a dialog; a restore of a backup this Zentavo did not
  // make goes ahead only on a yes. None: such a restore is refused.
  Backups::AskOwner ask_owner;
};

commands::Json entry_json(const Entry& entry);
commands::Json status_json(const BackupStatus& status);

Status add_backup_commands(commands::CommandTable& table, BackupServices services);

}  // namespace zv::backup
