#pragma once
// Failures are values: an operation returns its result or an Error, the
// message text shown to the user together with the system's error code that
// caused it (0 when the failure is not the system's), so callers can decide
// on a full disk or a refused access without reading the sentence.

#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace zv {

// An Error is its message text: it is a std::string, so it streams, compares
// and concatenates like one and goes wherever a string is expected. The code
// is errno on Linux and GetLastError's code on Windows; platform functions
// name the common ones (platform/os_error.hpp) so callers need neither.
class Error : public std::string {
 public:
  Error() = default;
  Error(std::string message) : std::string(std::move(message)) {}
  Error(const char* message) : std::string(message) {}
  Error(int code, std::string message) : std::string(std::move(message)), code_(code) {}

  [[nodiscard]] const std::string& message() const noexcept { return *this; }
  [[nodiscard]] int code() const noexcept { return code_; }

  // The same failure told with more in front ("settings.json: " + text),
  // keeping its code.
  [[nodiscard]] Error prefixed(std::string_view prefix) const {
    return Error(code_, std::string(prefix) + message());
  }

 private:
  int code_ = 0;
};

// Test frameworks print an Error as its text, not as a list of characters.
inline void PrintTo(const Error& error, std::ostream* out) {
  *out << '"' << error.message() << '"';
  if (error.code() != 0) *out << " (code " << error.code() << ')';
}

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

// The failing side of a Result or Status. It also converts to a failure that
// carries the text alone (std::unexpected<std::string>), for code that
// spells that type out.
class Failure : public std::unexpected<Error> {
 public:
  using std::unexpected<Error>::unexpected;
  operator std::unexpected<std::string>() const { return std::unexpected<std::string>(error()); }
};

// Shorthand for the failing side, so early returns stay one line:
//   if (!file) return fail(file.error());
// Passing an Error on keeps its code; a bare text has none.
inline Failure fail(Error error) { return Failure(std::move(error)); }

// A failure the system reported with this code (errno, GetLastError).
inline Failure fail_os(int code, std::string message) { return Failure(std::in_place, code, std::move(message)); }

}  // namespace zv
