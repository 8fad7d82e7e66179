#pragma once
// Reads a page's JSON text (RFC 8259) into a document in one pass: each
// string is copied once, from the text straight into its place, and a
// document nested deeper than the limit is refused as soon as the reader
// gets there, before anything deeper is built. The reader never recurses.
// Numbers are kept as the JSON library keeps them: whole ones as unsigned or
// signed while they fit, the rest as doubles; one too large for a double is
// refused.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zv::commands {

using Json = nlohmann::ordered_json;

enum class JsonFailure {
  Invalid,  // not JSON text
  TooDeep,  // arrays and objects nested deeper than the limit
};

// How many bytes from the start of the text may stand in a JSON string as
// they are: none a control character, a quote or a backslash. Eight bytes
// at a time, so a large text costs its reading and little more.
std::size_t plain_string_prefix(std::string_view text);

// max_depth counts open arrays and objects: "{}" is 1 deep, "[{}]" is 2.
std::expected<Json, JsonFailure> read_json(std::string_view text, std::size_t max_depth);

// read_json for a text that is not needed afterwards: the one large text
// among the document's top-level members (at least 64 KiB; the first, unless
// a later member of the same key replaces it) is decoded in place inside the
// text's own buffer and kept, instead of being copied out of it. A large
// argument then costs its own size once, not twice. The text is left empty
// or in an unspecified state.
std::expected<Json, JsonFailure> read_json_reusing(std::string&& text, std::size_t max_depth);

// Whether read_json would read the text, without building anything: for
// text that is passed on as it is.
std::expected<void, JsonFailure> check_json(std::string_view text, std::size_t max_depth);

}  // namespace zv::commands
