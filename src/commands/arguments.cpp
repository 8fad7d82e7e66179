/*
 * Turns the body of a command call into one JSON object and hands out its members as checked C++
 * values. Both parsers accept an empty body as no arguments, and split a body that holds a NUL
 * into JSON before it and raw text after it; that text then replaces a marker among the arguments.
 * The getters look their key up through find, and report a missing or wrongly typed member with a
 * message that names the command and the argument.
 */
#include "commands/arguments.hpp"

#include "common/utf8.hpp"

namespace zv::commands {

// Text that read_json refuses, nesting beyond max_argument_depth included, gives false and nothing
// is sent.
bool Channel::send_text(std::string_view json_text) {
  auto value = read_json(json_text, max_argument_depth);
  return value && send(*value);
}

namespace {

// A whole number that is not negative, however it was stored: pages' numbers
// arrive unsigned, values built in the program may be signed.
std::optional<std::uint64_t> whole_number(const Json& v) {
  // Unsigned values are taken first, because is_number_integer is true for them too and one above
  // the signed maximum would read as negative below. Fractions match neither test, so even 3.0 is
  // refused.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

const Json* Arguments::find(std::string_view key) const {
  // The pointer handed out leads into object_, so it holds only while that JSON stays unchanged.
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

std::unexpected<std::string> Arguments::error(std::string_view key, std::string_view needs) const {
  return fail("The command " + command_ + " needs the argument \"" + std::string(key) + "\" as " +
              std::string(needs) + ".");
}

Result<std::string> Arguments::text(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr || !v->is_string()) return error(key, "text");
  return v->get<std::string>();
}

// Unlike text, this makes no copy: the view must not outlive the JSON string it points into.
Result<std::string_view> Arguments::text_view(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr || !v->is_string()) return error(key, "text");
  return std::string_view(v->get_ref<const std::string&>());
}

Result<std::optional<std::string>> Arguments::optional_text(std::string_view key) const {
  const Json* v = find(key);
  // Missing and null both succeed with an empty optional; only a present value of another type is
  // an error.
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return error(key, "text");
  return v->get<std::string>();
}

Result<std::optional<bool>> Arguments::optional_boolean(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<bool>();
  if (!v->is_boolean()) return error(key, "true or false");
  return v->get<bool>();
}

Result<std::optional<std::uint16_t>> Arguments::optional_port(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::uint16_t>();
  // The range is checked at 64 bits before narrowing, as 65536 would otherwise become port 0. Port
  // 0 itself passes.
  if (auto n = whole_number(*v); n && *n <= 65535) return static_cast<std::uint16_t>(*n);
  return error(key, "a whole number from 0 to 65535");
}

Result<std::vector<std::uint8_t>> Arguments::bytes(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr || !v->is_array()) return error(key, "a list of whole numbers from 0 to 255");
  std::vector<std::uint8_t> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    const auto n = whole_number(item);
    // One bad item fails the whole list, while an empty list gives an empty vector.
    if (!n || *n > 255) return error(key, "a list of whole numbers from 0 to 255");
    out.push_back(static_cast<std::uint8_t>(*n));
  }
  return out;
}

Result<const Json*> Arguments::value(std::string_view key) const {
  const Json* v = find(key);
  // A member that is present but null passes here and comes back as a JSON null.
  if (v == nullptr) return error(key, "a value");
  return v;
}

Result<std::shared_ptr<Channel>> Arguments::channel(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr || !v->is_object()) return error(key, "a channel");
  auto id = v->find(channel_marker);
  const auto number = id == v->end() ? std::nullopt : whole_number(*id);
  // An empty channels_ is caught before the call, so a valid id alone is not enough to get a
  // channel.
  if (!number || !channels_) return error(key, "a channel");
  auto made = channels_(*number);
  if (!made) return error(key, "a channel");
  return made;
}

namespace {

bool is_attached_text_marker(const Json& value) {
  // The marker must be the only member and hold true; an object with anything beside it stays
  // ordinary data.
  if (!value.is_object() || value.size() != 1) return false;
  auto marker = value.find(attached_text_marker);
  return marker != value.end() && marker->is_boolean() && marker->get<bool>();
}

// The arguments with the text after the NUL put in the marker's place.
Result<Json> with_attached_text(std::string_view command, Json arguments, std::string text) {
  const auto malformed = [&] {
    return fail("The command " + std::string(command) + " needs its arguments as one object.");
  };
  // The text never passes through the JSON reader, so its UTF-8 is checked here.
  if (!arguments.is_object() || !is_valid_utf8(text)) return malformed();
  Json* slot = nullptr;
  // Only the top-level members are searched; a marker nested deeper is not replaced.
  for (auto& value : arguments) {
    if (!is_attached_text_marker(value)) continue;
    if (slot != nullptr) return malformed();  // one text, one place
    slot = &value;
  }
  // Text without a marker fails the call instead of being dropped, even when the text is empty.
  if (slot == nullptr) return malformed();
  *slot = std::move(text);
  return arguments;
}

// What the reader made of the JSON part, as the arguments or their error.
Result<Json> arguments_of(std::string_view command, std::expected<Json, JsonFailure> parsed) {
  if (!parsed && parsed.error() == JsonFailure::TooDeep)
    return fail("The command " + std::string(command) +
                " needs its arguments nested no more than " + std::to_string(max_argument_depth) +
                " levels deep.");
  if (!parsed || !(parsed->is_object() || parsed->is_null()))
    return fail("The command " + std::string(command) + " needs its arguments as one object.");
  if (parsed->is_null()) return Json::object();
  return std::move(*parsed);
}

}  // namespace

Result<Json> parse_arguments(std::string_view command, std::string_view body) {
  if (body.empty()) return Json::object();
  // JSON allows no raw NUL, so the first one ends the JSON part and later ones belong to the text.
  // With the NUL at index 12 of 20 bytes, bytes 0 to 11 are parsed and 13 to 19 are the text. The
  // inner call sees no NUL, so it goes no deeper.
  if (const auto nul = body.find('\0'); nul != std::string_view::npos) {
    auto arguments = parse_arguments(command, body.substr(0, nul));
    if (!arguments) return arguments;
    return with_attached_text(command, std::move(*arguments), std::string(body.substr(nul + 1)));
  }
  return arguments_of(command, read_json(body, max_argument_depth));
}

// Gives the same results as parse_arguments but uses up the body, so a caller must not rely on its
// content afterwards.
Result<Json> parse_body(std::string_view command, std::string&& body) {
  if (body.empty()) return Json::object();
  if (const auto nul = body.find('\0'); nul != std::string::npos) {
    // The JSON part has to be parsed before the erase below overwrites it.
    auto arguments = parse_arguments(command, std::string_view(body).substr(0, nul));
    if (!arguments) return arguments;
    // The text moves to the front of the body's own buffer.
    body.erase(0, nul + 1);
    return with_attached_text(command, std::move(*arguments), std::move(body));
  }
  return arguments_of(command, read_json_reusing(std::move(body), max_argument_depth));
}

}  // namespace zv::commands
