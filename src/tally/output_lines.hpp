#pragma once
// Reading a connector's output: lines from a stream through one fixed
// buffer, and what each mode makes of a line. Portable.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace zv::tally {

using Json = nlohmann::ordered_json;

// Reads up to buffer.size() bytes, waiting for at least one; 0 is the end.
using ReadSome = std::function<Result<std::size_t>(std::span<char>)>;

// The longest line kept whole. A longer one keeps its first line_limit bytes
// (whole characters) followed by cut_marker, and the rest of it is read and
// dropped: a connector that never ends its line cannot grow the program.
// The marker holds "…" and no quote, so a cut line is never JSON.
inline constexpr std::size_t line_limit = 1024 * 1024;
inline constexpr std::string_view cut_marker = "\u2026 (cut)";

// Cuts UTF-8 text to at most `limit` bytes at a character boundary and adds
// cut_marker; text within the limit is left as it is.
void cut_text(std::string& text, std::size_t limit);

// Lines ended by "\n" (a "\r" before it is dropped), read through a buffer
// of 8 KiB; a line may be longer than the buffer, up to `limit` bytes (see
// line_limit). A last line without its "\n" still counts. With
// require_utf8, a line that is not valid UTF-8 ends the reading as a read
// error does.
class LineReader {
 public:
  static constexpr std::size_t buffer_size = 8 * 1024;

  LineReader(ReadSome read, bool require_utf8, std::size_t limit = line_limit);
  // The next line without its line end, or nothing at the end of the stream
  // or after a read error; nothing again on every later call.
  std::optional<std::string> next();

 private:
  bool fill();
  std::optional<std::string> stop();
  std::optional<std::string> finish(std::string line, bool cut);

  ReadSome read_;
  bool require_utf8_;
  std::size_t limit_;
  bool ended_ = false;
  bool failed_ = false;
  std::string buffer_;
  std::size_t start_ = 0;  // unread bytes are buffer_[start_, end_)
  std::size_t end_ = 0;
};

enum class Mode { Listing, Import, Sync };

// The deepest nesting of arrays and objects a line may have to count as
// JSON: the same bound as a command's arguments, so that nothing that walks
// an event (copying it, writing it out) can exhaust a thread's stack.
inline constexpr std::size_t max_line_depth = 64;

// One JSON text filling the whole (trimmed) line, nested at most
// max_line_depth deep; nothing for anything else (a byte-order mark first,
// text after the value, a deeper document).
std::optional<Json> parse_line(std::string_view line);

// Whether a (trimmed) line is one JSON text by parse_line's rules, checked
// without building it: an import passes such a line on as it is.
bool is_json_line(std::string_view line);

// The event a line that is not passed on as JSON becomes (invalid bytes
// replaced): {"event":"log","text":line}.
Json log_event(std::string_view line);

// What one output line becomes (the line is trimmed here): nothing when it is
// ignored, else the value passed on or recorded. Lines that are not JSON, and
// in sync mode JSON that is not an object, become {"event":"log","text":line}.
std::optional<Json> line_message(Mode mode, std::string_view line);

// The listing's rule for one line of its output (invalid bytes replaced):
// the line's object when it is the listing result's candidate.
std::optional<Json> listing_line(std::string_view line);

// The listing: the first output line that is a JSON object, from the whole
// output decoded with replacement.
std::optional<Json> listing_result(std::string_view output);

// Reads a stream to its end, or to the first read error, or until limit
// bytes have been read; the bytes as read.
std::string read_up_to(const ReadSome& read, std::size_t limit);

// Reads a stream to its end, or to the first read error, keeping only its
// last `keep` bytes.
std::string read_tail(const ReadSome& read, std::size_t keep);

// The import's error collector: at most 1 MiB of the stream as one text,
// empty when what was read is not UTF-8 (a character split by the 1 MiB cut
// is left out instead).
inline constexpr std::size_t import_error_limit = 1024 * 1024;
std::string collect_import_errors(const ReadSome& read);

// The sync's error collector: the last 12 lines (line ends removed) joined
// with "\n", up to the end or the first read error.
std::string collect_last_lines(ReadSome read);

}  // namespace zv::tally
