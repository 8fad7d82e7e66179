/*
 * Turns a window placement into one line of text and back, and keeps that line in a file. Writing
 * goes through placement_text and reading through parse_placement, so both must agree on field
 * order and separators. A file that cannot be read and text that does not parse both give nullopt.
 */
#include "main/window_placement.hpp"

#include <array>
#include <charconv>

#include "common/text.hpp"
#include "platform/fs/file.hpp"

namespace zv::app {

namespace {
// Far beyond any desktop of monitors side by side, and never a size that
// would overflow the toolkit's arithmetic.
constexpr int coordinate_bound = 100000;
}  // namespace

std::filesystem::path placement_file_path(const std::filesystem::path& app_data) {
  return app_data / "window";
}

std::optional<shell::WindowPlacement> parse_placement(std::string_view text) {
  text = trim(text);
  // The longest line within the bounds, "-100000 -100000 100000 100000 1", has 31 characters.
  if (text.size() > 64) return std::nullopt;
  std::array<int, 5> values{};
  std::size_t count = 0;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  while (at < end) {
    // A sixth number is refused here, before it could be stored past the array's end.
    if (count == values.size()) return std::nullopt;
    auto [next, error] = std::from_chars(at, end, values[count]);
    if (error != std::errc() || next == at) return std::nullopt;
    ++count;
    at = next;
    // from_chars stops at the first non-digit: "12.5" yields 12 and is refused at the dot.
    if (at < end && *at != ' ') return std::nullopt;
    while (at < end && *at == ' ') ++at;
  }
  // Empty text skips the loop and ends here with a count of zero.
  if (count != values.size()) return std::nullopt;
  const auto [x, y, width, height, maximized] = values;
  if (x < -coordinate_bound || x > coordinate_bound || y < -coordinate_bound || y > coordinate_bound)
    return std::nullopt;
  if (width < 1 || width > coordinate_bound || height < 1 || height > coordinate_bound)
    return std::nullopt;
  if (maximized != 0 && maximized != 1) return std::nullopt;
  return shell::WindowPlacement{x, y, width, height, maximized == 1};
}

std::string placement_text(const shell::WindowPlacement& p) {
  // The parser relies on trim to drop the final newline, since only a space may follow a number.
  return std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.width) + " " +
         std::to_string(p.height) + " " + (p.maximized ? "1" : "0") + "\n";
}

std::optional<shell::WindowPlacement> read_placement(const std::filesystem::path& app_data) {
  auto text = platform::read_text_file(placement_file_path(app_data));
  if (!text) return std::nullopt;
  return parse_placement(*text);
}

Status write_placement(const std::filesystem::path& app_data, const shell::WindowPlacement& placement) {
  if (auto written = platform::write_file_atomic(placement_file_path(app_data), placement_text(placement));
      !written)
    return fail(written.error());
  return {};
}

}  // namespace zv::app
