#include "commands/command_table.hpp"

#include <exception>
#include <memory>
#include <optional>

#include "common/thread_rules.hpp"
#include "commands/json_reader.hpp"
#include "common/utf8.hpp"

namespace zv::commands {

Status CommandTable::add(Command command) {
  if (command.name.empty() || !command.run) return fail("a command needs a name and a body");
  // emplace would silently keep the first entry, so a duplicate is reported here.
  if (commands_.contains(command.name)) return fail("the command " + command.name + " is already registered");
  auto name = command.name;
  commands_.emplace(std::move(name), std::move(command));
  return {};
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  // The pointer stays good when more commands are added, because a map does not move its entries.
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

std::string too_large_message(std::string_view command) {
  return "The command " + std::string(command) + " was sent more than " +
         std::to_string(max_request_bytes >> 20) + " MiB of arguments, more than Zentavo accepts.";
}

std::string stopped_message() { return "Zentavo stopped before the command could answer."; }

std::string failed_message(std::string_view command, std::string_view what) {
  return "The command " + std::string(command) + " failed inside Zentavo: " + std::string(what);
}

namespace {

// A message as a JSON string. Most need no escape at all (a long one often
// echoes what the page sent): those are only put between quotes, in one
// pass, instead of going through the JSON writer a character at a time.
std::string message_json(std::string message) {
  const bool plain = plain_string_prefix(message) == message.size() && is_valid_utf8(message);
  if (!plain) {
    // Texts from other programs may hold invalid UTF-8; it is replaced,
    // never allowed to break the reply.
    return Json(std::move(message)).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  std::string text;
  text.reserve(message.size() + 2);
  text.push_back('"');
  text.append(message);
  text.push_back('"');
  return text;
}

}  // namespace

EncodedReply encode(Outcome outcome) {
  constexpr auto replace = Json::error_handler_t::replace;
  if (!outcome) return {true, "application/json", message_json(std::move(outcome.error()))};
  if (auto* bytes = std::get_if<Bytes>(&*outcome))
    return {false, "application/octet-stream", std::move(bytes->data)};
  return {false, "application/json", std::get<Json>(*outcome).dump(-1, ' ', false, replace)};
}

Responder make_responder(std::move_only_function<void(EncodedReply)> send) {
  return Responder(std::move(send), encode(fail(stopped_message())));
}

namespace {

// The arguments are parsed once and moved into the command; they are freed
// before the reply is encoded.
Outcome run(const Command& command, const Call& call, Json arguments) {
  // The Arguments is a temporary that ends with this call, so a pointer taken with value() must
  // not be kept after the command returns.
  return command.run(Arguments(call.command, std::move(arguments), call.channels));
}

// A command that throws answers with the failure's text instead of ending
// the program.
template <class Fn>
Outcome guarded(const Call& call, Fn&& fn) {
  try {
    return std::forward<Fn>(fn)();
  } catch (const std::exception& e) {
    return fail(failed_message(call.command, e.what()));
  } catch (...) {
    return fail(failed_message(call.command, "an unknown error"));
  }
}

Outcome parse_and_run(const Command& command, Call call) {
  return guarded(call, [&]() -> Outcome {
    // The body is used up: its large text, if any, keeps its buffer.
    auto arguments = parse_body(call.command, std::move(call.body));
    std::string().swap(call.body);  // whatever is left of it
    if (!arguments) return fail(std::move(arguments.error()));
    return run(command, call, std::move(*arguments));
  });
}

}  // namespace

void dispatch(const CommandTable& table, const AccessRules& rules, Executor& executor, Call call,
              Responder reply) {
  if (auto here = require_main_thread("dispatch"); !here) {
    reply.answer(encode(fail(here.error())));
    return;
  }
  if (!call_allowed(rules, call.window_label, call.origin)) {
    reply.answer(encode(fail(refusal_message())));
    return;
  }
  const Command* command = table.find(call.command);
  if (command == nullptr) {
    reply.answer(encode(fail(not_found_message(call.command))));
    return;
  }
  if (call.body_over_limit || call.body.size() > max_request_bytes) {
    reply.answer(encode(fail(too_large_message(call.command))));
    return;
  }
  // The reply stays reachable here until the work is handed over, so that
  // a refusal can still answer it with the reason.
  auto owed = std::make_shared<Responder>(std::move(reply));
  if (command->runs == Runs::Background) {
    auto queued = executor.in_background([command, call = std::move(call), owed]() mutable {
      owed->answer(encode(parse_and_run(*command, std::move(call))));
    });
    if (!queued) owed->answer(encode(fail(std::move(queued.error()))));
    return;
  }
  if (call.body.size() <= main_thread_parse_bytes) {
    owed->answer(encode(parse_and_run(*command, std::move(call))));
    return;
  }
  // A large body for a main-thread command: parsed on a worker, run on the
  // main thread.
  auto queued = executor.in_background([command, call = std::move(call), owed,
                                        &executor]() mutable {
    std::optional<Json> parsed;
    auto failed = guarded(call, [&]() -> Outcome {
      auto arguments = parse_body(call.command, std::move(call.body));
      std::string().swap(call.body);
      if (!arguments) return fail(std::move(arguments.error()));
      parsed = std::move(*arguments);
      return Reply(Json());
    });
    if (!failed) {
      owed->answer(encode(std::move(failed)));
      return;
    }
    executor.on_main_thread([command, call = std::move(call), owed,
                             arguments = std::move(*parsed)]() mutable {
      owed->answer(encode(guarded(call, [&] { return run(*command, call, std::move(arguments)); })));
    });
  });
  if (!queued) owed->answer(encode(fail(std::move(queued.error()))));
}

}  // namespace zv::commands
