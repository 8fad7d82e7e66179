/*
 * Builds the connector's command lines, decides which server addresses may be passed to it, and
 * trims its text. The three argument builders share one helper, so the command's leading arguments
 * come before any mode option. The address checks work on the parsed URL rather than the typed
 * text, and text trimming decodes UTF-8 from either end.
 */
#include "tally/connector_rules.hpp"

#include <array>

#include "common/url/url.hpp"
#include "common/utf8.hpp"

namespace zv::tally {

namespace {

std::vector<std::string> with_leading(const ConnectorCommand& command,
                                      std::initializer_list<std::string_view> mode) {
  std::vector<std::string> arguments = command.leading_arguments;
  for (auto argument : mode) arguments.emplace_back(argument);
  return arguments;
}

// The characters with the Unicode White_Space property.
constexpr std::array<char32_t, 25> white_space = {
    0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

bool is_white_space(char32_t c) {
  for (char32_t w : white_space)
    if (w == c) return true;
  return false;
}

// The code point that starts at text[at] (valid UTF-8) and its length.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (at + length > text.size()) return {0xFFFD, 1};
  char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
  // Each continuation byte adds six bits: E2 80 89 starts as 2, becomes 0x80, then 0x2009, a white
  // space character.
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return {c, length};
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::vector<std::string> listing_arguments(const ConnectorCommand& command, std::uint16_t port) {
  // The temporary port string lives until this full expression ends, and with_leading has copied
  // it by then.
  return with_leading(command, {"--list", "--json", "--port", std::to_string(port)});
}

std::vector<std::string> import_arguments(const ConnectorCommand& command, std::string_view code,
                                          std::string_view server, std::uint16_t port,
                                          bool history) {
  // The map argument is "-" because start_import writes the map to the connector's standard input.
  auto arguments = with_leading(command, {"--json", "--code", code, "--map", "-", "--server",
                                          server, "--port", std::to_string(port)});
  if (history) arguments.emplace_back("--history");
  return arguments;
}

std::vector<std::string> sync_arguments(const ConnectorCommand& command, std::string_view server,
                                        std::uint16_t port) {
  return with_leading(command, {"--sync", "--server", server, "--port", std::to_string(port)});
}

namespace {

bool local_http(const url::Url& parsed) {
  if (parsed.scheme() != "http") return false;
  const std::string host = parsed.hostname();
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

bool allowed(const url::Url& parsed) {
  if (parsed.scheme() == "https") return parsed.has_host() && !parsed.hostname().empty();
  return local_http(parsed);
}

}  // namespace

bool is_allowed_server(std::string_view address) {
  auto parsed = url::parse(address);
  return parsed && allowed(*parsed);
}

std::optional<std::string> connector_server_address(std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed || !allowed(*parsed)) return std::nullopt;
  return parsed->href();
}

bool is_on_this_computer(std::string_view address) {
  auto parsed = url::parse(address);
  return parsed && local_http(*parsed);
}

// The result is a view into the caller's text, which must outlive it.
std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    auto [c, length] = decode_at(text, 0);
    if (!is_white_space(c)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && is_continuation(text[start])) --start;
    auto [c, length] = decode_at(text, start);
    // The length must reach the end exactly: for a space followed by a stray continuation byte, 0
    // + 1 is not 2, so nothing is removed.
    if (!is_white_space(c) || start + length != text.size()) break;
    text.remove_suffix(length);
  }
  return text;
}

std::string tail_text(std::string_view text) {
  constexpr std::size_t limit = 601;
  // Repaired first, since the trimming and the counting below both depend on valid UTF-8.
  const std::string valid = utf8_lossy(text);
  std::string_view kept = trim_white_space(valid);
  // Walk back over the last 601 scalar values: each starts at a byte that is
  // not a continuation byte.
  std::size_t count = 0;
  for (std::size_t i = kept.size(); i > 0; --i) {
    if (is_continuation(kept[i - 1])) continue;
    // With 700 ASCII characters the count reaches 601 at index 99, so 99 bytes go and 601 stay;
    // shorter text is kept whole.
    if (++count == limit) {
      kept.remove_prefix(i - 1);
      break;
    }
  }
  return std::string(kept);
}

}  // namespace zv::tally
