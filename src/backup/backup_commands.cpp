/*
 * Puts four backup commands on the command table and turns backup entries and status into the JSON
 * the page reads. Each handler checks its arguments, looks up the current Backups through the
 * shared services, calls it, and passes a failure on as the command's error. Setting a folder
 * answers with the full status, while making or restoring a backup answers with one entry.
 * Progress goes out on the channel the page passed, if any.
 */
#include "backup/backup_commands.hpp"

#include "backup/folder_setting.hpp"
#include "backup/local_dates.hpp"
#include "backup/manifest.hpp"

namespace zv::backup {

namespace {

using commands::Json;

constexpr const char* not_local = "Zentavo keeps no books on this computer, so it makes no backups here.";

// Progress messages on the page's channel, when it passed one.
Progress channel_progress(const std::shared_ptr<commands::Channel>& channel) {
  // An empty function means nobody listens, so it must be tested before it is called.
  if (!channel) return {};
  // The copied pointer keeps the channel alive as long as the callback. The result of sending is
  // ignored, so a lost message does not stop the work.
  return [channel](std::string_view step, std::uint64_t bytes) {
    (void)channel->send(Json{{"step", std::string(step)}, {"bytes", bytes}});
  };
}

Result<std::shared_ptr<commands::Channel>> optional_channel(const commands::Arguments& arguments) {
  // Absent or null: no progress is sent.
  auto value = arguments.value("onEvent");
  if (!value || (*value)->is_null()) return std::shared_ptr<commands::Channel>();
  return arguments.channel("onEvent");
}

}  // namespace

Json entry_json(const Entry& e) {
  // Stays null while no restore check is recorded, so the page can tell that case from a failed
  // check, which has ok false.
  Json check = nullptr;
  if (e.restore_checked_at)
    check = Json{{"at", *e.restore_checked_at},
                 {"atIso", machine_date(*e.restore_checked_at)},
                 {"date", shown_date(*e.restore_checked_at)},
                 {"ok", !e.restore_check_failed},
                 {"message", e.restore_check_message}};
  // "checked" turns false only when a restore check failed; whether one is recorded at all shows
  // in "restoreCheck".
  return Json{{"file", e.file},   {"madeHere", e.made_here},
              {"madeAt", e.made_at}, {"madeAtIso", machine_date(e.made_at)},
              {"date", shown_date(e.made_at)},
              {"size", e.size},   {"rows", e.rows},      {"checked", !e.restore_check_failed},
              {"restoreCheck", std::move(check)}};
}

Json status_json(const BackupStatus& s) {
  Json kept = Json::array();
  for (const auto& k : s.kept_books) kept.push_back(Json{{"folder", k.name}, {"bytes", k.bytes}});
  Json list = Json::array();
  for (const auto& e : s.backups) list.push_back(entry_json(e));
  // A missing value is sent as null, so the reply has the same keys each time. Both arms of these
  // choices are Json because the conditional operator needs one common type.
  Json reply{
      {"folder", folder_utf8(s.folder)},
      {"problem", s.problem.empty() ? Json(nullptr) : Json(s.problem)},
      {"working", s.working.empty() ? Json(nullptr) : Json(s.working)},
      {"lastGood", s.last_good ? entry_json(*s.last_good) : Json(nullptr)},
      {"nextDue", s.next_due ? Json(*s.next_due) : Json(nullptr)},
      {"nextDueIso", s.next_due ? Json(machine_date(*s.next_due)) : Json(nullptr)},
      {"nextDueDate", s.next_due ? Json(shown_date(*s.next_due)) : Json(nullptr)},
      {"backups", std::move(list)},
      {"notices", s.notices},
      {"keptBooks", kept},
  };
  // The start page offers the newest good backup when the books could not start.
  reply["offerRestore"] = s.books_failed && s.last_good ? entry_json(*s.last_good) : Json(nullptr);
  return reply;
}

Status add_backup_commands(commands::CommandTable& table, BackupServices services) {
  auto shared = std::make_shared<const BackupServices>(std::move(services));
  // Looks the backups up anew for each command, so a change after registration is seen. The
  // returned pointer shares ownership and keeps the object alive while the command works. A
  // missing function and a null result both give the not_local message.
  const auto find = [shared]() -> Result<std::shared_ptr<Backups>> {
    auto backups = shared->backups ? shared->backups() : nullptr;
    if (!backups) return fail(not_local);
    return backups;
  };
  using commands::Arguments;
  using commands::Outcome;
  using commands::Runs;
  // Every one reads the disk: none runs on the window's thread.
  if (auto added = table.add({"backup_status", Runs::Background,
                              [find](const Arguments&) -> Outcome {
                                auto backups = find();
                                if (!backups) return fail(backups.error());
                                return status_json((*backups)->status());
                              }});
      !added)
    return added;
  if (auto added = table.add({"backup_now", Runs::Background,
                              [find](const Arguments& arguments) -> Outcome {
                                auto channel = optional_channel(arguments);
                                if (!channel) return fail(channel.error());
                                auto backups = find();
                                if (!backups) return fail(backups.error());
                                auto made = (*backups)->backup_now(channel_progress(*channel));
                                if (!made) return fail(made.error());
                                return entry_json(*made);
                              }});
      !added)
    return added;
  if (auto added = table.add({"backup_set_folder", Runs::Background,
                              [find](const Arguments& arguments) -> Outcome {
                                auto folder = arguments.text("folder");
                                if (!folder) return fail(folder.error());
                                auto backups = find();
                                if (!backups) return fail(backups.error());
                                if (auto set = (*backups)->set_folder(folder_from_utf8(*folder)); !set)
                                  return fail(set.error());
                                return status_json((*backups)->status());
                              }});
      !added)
    return added;
  // Success here means all four commands were added, since an earlier failure has already returned
  // and left the later ones untried.
  return table.add({"restore_backup", Runs::Background,
                    [find, shared](const Arguments& arguments) -> Outcome {
                      auto file = arguments.text("file");
                      if (!file) return fail(file.error());
                      auto channel = optional_channel(arguments);
                      if (!channel) return fail(channel.error());
                      auto backups = find();
                      if (!backups) return fail(backups.error());
                      // The handler holds shared as well as find because the question to the owner
                      // is handed on with the request.
                      auto restored = (*backups)->restore(*file, channel_progress(*channel),
                                                          shared->ask_owner);
                      if (!restored) return fail(restored.error());
                      return entry_json(*restored);
                    }});
}

}  // namespace zv::backup
