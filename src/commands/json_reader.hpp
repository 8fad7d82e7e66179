#pragma once
// Reads a page's JSON text into a document in one pass: every string is
// moved into place as it is read (never copied), and a document nested
// deeper than the limit is refused as soon as the parser gets there, before
// anything deeper is built. The reader itself never recurses.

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
