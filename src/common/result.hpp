#pragma once
// Failures are values: an operation returns its result or one message text.

#include <expected>
#include <string>
#include <utility>

namespace zv {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

// Shorthand for the failing side, so early returns stay one line:
//   if (!file) return fail(file.error());
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace zv
