/*
 * Turns the JSON form of a web message into a command call, and the shell's reply into JSON for
 * the page. web_message_text decodes the string unit by unit into UTF-8 up to a byte limit; its
 * text and cut flag then go to parse_web_message, which splits off id, command and body.
 * web_message_reply later carries the same id back with the answer. The functions share no mutable
 * state, and input that does not fit the expected form gives an empty optional.
 */
#include "platform/shell/web_bridge_windows.hpp"

#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "platform/shell/packed_pages.hpp"

namespace zv::shell::detail {

std::string_view web_message_transport_script() {
  // web_message_transport_windows.js, packed into the program by the build.
  for (const auto& file : packed_transport())
    if (file.path == "/web_message_transport.js") return file.bytes;
  // An empty view means that no packed entry has exactly this path.
  return {};
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text. A percent sign without two hex digits after it is kept
    // as it stands, so "50%" and "%zz" pass unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Does not check for surrogate halves: the caller has to join or replace them first. For example
// U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Reads one UTF-16 unit of the string's value at `at` (a character or an
// escape); nothing when the text is not JSON there.
std::optional<char32_t> next_unit(std::wstring_view json, std::size_t& at) {
  if (at >= json.size()) return std::nullopt;
  const wchar_t c = json[at++];
  if (c != L'\\') {
    // JSON text holds no raw control character inside a string.
    if (c < 0x20 || c == L'"') return std::nullopt;
    return static_cast<char32_t>(c);
  }
  if (at >= json.size()) return std::nullopt;
  switch (json[at++]) {
    case L'"': return U'"';
    case L'\\': return U'\\';
    case L'/': return U'/';
    case L'b': return U'\b';
    case L'f': return U'\f';
    case L'n': return U'\n';
    case L'r': return U'\r';
    case L't': return U'\t';
    case L'u': {
      if (json.size() - at < 4) return std::nullopt;
      char32_t value = 0;
      for (int i = 0; i < 4; ++i) {
        const wchar_t h = json[at++];
        // The range test comes before the narrowing cast; without it U+0141 would be cut to 0x41
        // and pass as the digit A.
        const int digit = h < 0x80 ? hex_value(static_cast<char>(h)) : -1;
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<char32_t>(digit);
      }
      return value;
    }
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<WebMessageText> web_message_text(std::wstring_view json, std::size_t max_bytes) {
  // The runtime writes no white space around a string; a reader of JSON
  // allows it.
  auto is_space = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r'; };
  std::size_t begin = 0, end = json.size();
  while (begin < end && is_space(json[begin])) ++begin;
  while (end > begin && is_space(json[end - 1])) --end;
  // The length test keeps a single quote mark from counting as both the opening and the closing
  // one.
  if (end - begin < 2 || json[begin] != L'"' || json[end - 1] != L'"') return std::nullopt;
  const std::wstring_view inner = json.substr(begin + 1, end - begin - 2);
  WebMessageText text;
  text.text.reserve(std::min(inner.size(), max_bytes + 1));
  std::size_t at = 0;
  while (at < inner.size()) {
    auto unit = next_unit(inner, at);
    if (!unit) return std::nullopt;
    char32_t c = *unit;
    if (is_high_surrogate(c)) {
      // Looks ahead on a copy of the position, so a unit that is not a low half is read again in
      // its own right on the next turn.
      std::size_t after = at;
      auto low = next_unit(inner, after);
      if (low && is_low_surrogate(*low)) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (*low - 0xDC00);
        at = after;
      } else {
        c = 0xFFFD;  // a lone half of a pair, as a browser's UTF-8 has it
      }
    } else if (is_low_surrogate(c)) {
      c = 0xFFFD;
    }
    if (text.cut) continue;  // still checked to its end as JSON
    append_utf8(text.text, c);
    // A text of exactly max_bytes is not cut. A cut goes by bytes and may fall inside a multi-byte
    // character.
    if (text.text.size() > max_bytes) {
      text.text.resize(max_bytes);
      text.cut = true;
    }
  }
  return text;
}

std::optional<WebMessageCall> parse_web_message(std::string_view message, std::size_t max_body,
                                               bool message_cut) {
  const auto first = message.find('\n');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = message.find('\n', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  WebMessageCall call;
  call.id = std::string(message.substr(0, first));
  if (call.id.empty() || call.id.size() > 20 ||
      call.id.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  // Decoded after the split, so an encoded line break in the name cannot move the field borders.
  // The body is not decoded and may hold line breaks of its own.
  call.command = percent_decode(message.substr(first + 1, second - first - 1));
  const auto body = message.substr(second + 1);
  // The size alone is not enough: with a header of 5000 bytes, a message cut at max_body + 4096
  // leaves a body of max_body - 904.
  if (message_cut || body.size() > max_body) {
    call.body_over_limit = true;
  } else {
    call.body = std::string(body);
  }
  return call;
}

std::string web_message_reply(std::string_view id, const IpcReply& reply) {
  nlohmann::ordered_json json;
  json["zentavoReply"] = std::string(id);
  json["status"] = reply.status;
  json["type"] = reply.content_type;
  // A prefix test, so a type with parameters after it matches too. Base64 keeps such bytes exact,
  // where the dump below would replace invalid UTF-8.
  if (reply.content_type.starts_with("application/octet-stream"))
    json["base64"] = base64_encode(reply.body);
  else
    json["body"] = reply.body;
  // ASCII only: the page's text arrives whatever bytes a message holds.
  return json.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace zv::shell::detail
