#include "commands/command_table.hpp"

#include <memory>

namespace zv::commands {

Status CommandTable::add(Command command) {
  if (command.name.empty() || !command.run) return fail("a command needs a name and a body");
  if (commands_.contains(command.name)) return fail("the command " + command.name + " is already registered");
  auto name = command.name;
  commands_.emplace(std::move(name), std::move(command));
  return {};
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, command] : commands_) out.push_back(name);
  return out;
}

std::string refusal_message() { return "This page is not allowed to use Zentavo's commands."; }

std::string not_found_message(std::string_view command) {
  return "Zentavo has no command named \"" + std::string(command) + "\".";
}

EncodedReply encode(const Outcome& outcome) {
  // Texts from other programs may hold invalid UTF-8; they are replaced,
  // never allowed to break the reply.
  constexpr auto replace = Json::error_handler_t::replace;
  if (!outcome) return {true, "application/json", Json(outcome.error()).dump(-1, ' ', false, replace)};
  if (const auto* bytes = std::get_if<Bytes>(&*outcome))
    return {false, "application/octet-stream", bytes->data};
  return {false, "application/json", std::get<Json>(*outcome).dump(-1, ' ', false, replace)};
}

namespace {
Outcome run(const Command& command, const Call& call) {
  auto object = parse_arguments(call.command, call.body);
  if (!object) return fail(object.error());
  return command.run(Arguments(call.command, std::move(*object), call.channels));
}
}  // namespace

void dispatch(const CommandTable& table, const AccessRules& rules, Executor& executor, Call call,
              std::function<void(EncodedReply)> respond) {
  if (!call_allowed(rules, call.window_label, call.origin)) {
    respond(encode(fail(refusal_message())));
    return;
  }
  const Command* command = table.find(call.command);
  if (command == nullptr) {
    respond(encode(fail(not_found_message(call.command))));
    return;
  }
  if (command->runs == Runs::MainThread) {
    respond(encode(run(*command, call)));
    return;
  }
  // The table outlives every call: it is fixed before the first page loads
  // and lives as long as the application.
  executor.in_background([command, call = std::move(call), respond = std::move(respond),
                          &executor]() mutable {
    auto reply = std::make_shared<EncodedReply>(encode(run(*command, call)));
    executor.on_main_thread([reply, respond = std::move(respond)] { respond(std::move(*reply)); });
  });
}

}  // namespace zv::commands
