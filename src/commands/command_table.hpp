#pragma once
// The registry of commands a page can call, and the dispatch of one call:
// access check, lookup, argument decoding on the right thread, one reply.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "commands/access_rules.hpp"
#include "commands/arguments.hpp"

namespace zv::commands {

// A raw-bytes reply: the page receives an ArrayBuffer.
struct Bytes {
  std::string data;
};
using Reply = std::variant<Json, Bytes>;
using Outcome = Result<Reply>;

enum class Runs {
  MainThread,  // quick work; runs on the event loop before it handles anything else
  Background,  // runs on the worker pool; the main thread never waits for it
};

struct Command {
  std::string name;
  Runs runs = Runs::MainThread;
  // Decodes its own arguments (the first failure is the reply) and runs.
  std::function<Outcome(const Arguments&)> run;
};

class CommandTable {
 public:
  // Each subsystem adds the commands that really work; a name may be added once.
  Status add(Command command);
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

// How dispatch reaches threads; the window shell provides it.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual void on_main_thread(std::function<void()> work) = 0;
  virtual void in_background(std::function<void()> work) = 0;
};

struct Call {
  std::string window_label;
  std::string origin;  // as the web engine reports it for the calling frame
  std::string command;
  std::string body;    // the JSON arguments as the page sent them
  ChannelFactory channels;
};

// The reply as it travels back to the page's bridge script.
struct EncodedReply {
  bool is_error = false;
  std::string content_type;  // "application/json" or "application/octet-stream"
  std::string body;          // JSON text, raw bytes, or the error as a JSON string
};

EncodedReply encode(const Outcome& outcome);

// Must be called on the main thread; respond is called exactly once, on the
// main thread.
void dispatch(const CommandTable& table, const AccessRules& rules, Executor& executor, Call call,
              std::function<void(EncodedReply)> respond);

// The shell's own messages.
std::string refusal_message();
std::string not_found_message(std::string_view command);

}  // namespace zv::commands
