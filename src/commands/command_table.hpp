#pragma once
// The registry of commands a page can call, and the dispatch of one call:
// access check, lookup, argument decoding on the right thread, one reply.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/answer_once.hpp"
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

// How dispatch reaches threads; the window shell provides it. Work may be
// dropped without running (the program is ending); whatever it owned is
// then destroyed, a reply included, which answers with its fallback.
class Executor {
 public:
  using Work = std::move_only_function<void()>;
  virtual ~Executor() = default;
  virtual void on_main_thread(Work work) = 0;
  // Refused when the work cannot be handed to a thread (none can be made,
  // or the program is closing); the work is then destroyed unrun and the
  // failure says why.
  [[nodiscard]] virtual Status in_background(Work work) = 0;
};

// The largest request body accepted, in bytes. The largest argument any
// command takes is an HTML document of up to 12 MiB (12,582,912 bytes);
// written as a JSON string, every quote, backslash and control character in
// it takes two bytes or more. 16 MiB leaves room for a third of such a
// document's bytes to be escaped, and for the other arguments beside it.
inline constexpr std::size_t max_request_bytes = std::size_t{16} << 20;

// Bodies up to this size are parsed on the main thread for main-thread
// commands; a larger one is parsed on a worker first, so the window never
// waits for it.
inline constexpr std::size_t main_thread_parse_bytes = std::size_t{64} << 10;

struct Call {
  std::string window_label;
  std::string origin;  // as the web engine reports it for the calling frame
  std::string command;
  std::string body;    // the JSON arguments as the page sent them
  ChannelFactory channels;
  // The body was longer than max_request_bytes and was not read to its end.
  bool body_over_limit = false;
};

// The reply as it travels back to the page's bridge script.
struct EncodedReply {
  bool is_error = false;
  std::string content_type;  // "application/json" or "application/octet-stream"
  std::string body;          // JSON text, raw bytes, or the error as a JSON string
};

// The one owner of a call's reply: answered at most once, from any thread;
// dropped unanswered, it answers with stopped_message().
using Responder = AnswerOnce<EncodedReply>;
Responder make_responder(std::move_only_function<void(EncodedReply)> send);

// Encodes once: the value or message is moved, never copied.
EncodedReply encode(Outcome outcome);

// Main thread (a call from another thread is refused, and logged). The
// table and the executor must outlive every call. The reply is answered
// before dispatch returns for calls that are refused or run on the main
// thread with a small body; otherwise later, from a worker or the main
// thread. Every call is answered: a command that throws answers with the
// failure's text, and one that cannot get a thread with the reason.
void dispatch(const CommandTable& table, const AccessRules& rules, Executor& executor, Call call,
              Responder reply);

// The shell's own messages.
std::string refusal_message();
std::string not_found_message(std::string_view command);
std::string too_large_message(std::string_view command);
std::string stopped_message();
// A command that threw: its name and the exception's text.
std::string failed_message(std::string_view command, std::string_view what);

}  // namespace zv::commands
