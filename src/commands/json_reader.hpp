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
#include <string_view>

#include <nlohmann/json.hpp>

namespace zv::commands {

using Json = nlohmann::ordered_json;

enum class JsonFailure {
  Invalid,  // not JSON text
  TooDeep,  // arrays and objects nested deeper than the limit
};

// max_depth counts open arrays and objects: "{}" is 1 deep, "[{}]" is 2.
std::expected<Json, JsonFailure> read_json(std::string_view text, std::size_t max_depth);

}  // namespace zv::commands
