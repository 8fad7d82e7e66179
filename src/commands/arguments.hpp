#pragma once
// Decoding a command's arguments from the one JSON object the page passes.
// Keys are case-sensitive; optional keys may be absent or null. Each failure
// is the shell's argument error, naming the command and the key.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "commands/json_reader.hpp"

namespace zv::commands {

// A progress channel the page passed as an argument; messages arrive at the
// page in the order sent. send() is false once the page has gone away.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual bool send(const Json& message) = 0;
  // A message already in JSON text that check_json accepts (the caller has
  // checked it), passed on as written: a fast sender's messages are then
  // neither read nor written again. By default it is read and sent as a
  // value.
  virtual bool send_text(std::string_view json_text);
};

// Makes the channel for the id the page's bridge script put in the
// arguments; nullptr when there is no such channel.
using ChannelFactory = std::function<std::shared_ptr<Channel>(std::uint64_t id)>;

// The marker the page's bridge script writes for a Channel argument.
inline constexpr std::string_view channel_marker = "__zentavoChannel";

class Arguments {
 public:
  Arguments(std::string command, Json object, ChannelFactory channels = {})
      : command_(std::move(command)), object_(std::move(object)), channels_(std::move(channels)) {}

  Result<std::string> text(std::string_view key) const;
  // The same text in place, without a copy: valid as long as these
  // arguments are. For a command that only looks at a text that may be long.
  Result<std::string_view> text_view(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::optional<bool>> optional_boolean(std::string_view key) const;
  // A whole number from 0 to 65535.
  Result<std::optional<std::uint16_t>> optional_port(std::string_view key) const;
  // An array of whole numbers from 0 to 255.
  Result<std::vector<std::uint8_t>> bytes(std::string_view key) const;
  // Any JSON value except absent (null is a value here), in place: valid as
  // long as these arguments are. A command that keeps it copies it.
  Result<const Json*> value(std::string_view key) const;
  Result<std::shared_ptr<Channel>> channel(std::string_view key) const;

  const std::string& command() const { return command_; }

 private:
  const Json* find(std::string_view key) const;
  std::unexpected<std::string> error(std::string_view key, std::string_view needs) const;

  std::string command_;
  Json object_;
  ChannelFactory channels_;
};

// The deepest nesting of arrays and objects a command's arguments may have
// ({"map": {"a": [1]}} is 3 deep). Far more than any command needs, and far
// less than would strain a thread's stack in code that walks a document.
inline constexpr std::size_t max_argument_depth = 64;

// The marker the page's bridge script writes for a text argument it sends
// after the JSON: {"html": {"__zentavoText": true}}.
inline constexpr std::string_view attached_text_marker = "__zentavoText";

// Parses the request body once; an empty body or null counts as no
// arguments ({}). Fails with the argument error for text that is not one
// JSON object or that is nested deeper than max_argument_depth.
//
// The body may also be the JSON object, a NUL byte (which JSON text never
// holds) and then one text in UTF-8, which becomes the value of the one
// top-level member whose value is the attached-text marker. A large text
// with many quotes, backslashes or control characters travels this way at
// its own size: written as a JSON string each of those takes up to six
// bytes.
Result<Json> parse_arguments(std::string_view command, std::string_view body);

// parse_arguments for a body that is not needed afterwards: the one large
// text among the arguments (the attached text, or a large top-level member)
// takes over the body's buffer instead of being copied out of it.
Result<Json> parse_body(std::string_view command, std::string&& body);

}  // namespace zv::commands
