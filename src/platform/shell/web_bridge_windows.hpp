#pragma once
// The page-to-shell channel on WebView2. The page's bridge script
// (window.zentavo) posts its calls to "zentavo-ipc://localhost/<command>";
// on Windows a transport script injected before it carries those calls as web
// messages ("<id>\n<command>\n<arguments>") and turns the shell's JSON reply
// ({"zentavoReply": id, "status", "type", "body" | "base64"}) back into the
// response the bridge reads. The caller's origin is never the page's word:
// it is taken from the sending document's address, which the browser
// reports with every message. Internal to src/platform/shell.

#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/ipc_scheme.hpp"
#include "platform/shell/packed_pages.hpp"

namespace zv::shell::detail {

// The transport script's file, packed into the program by the build.
std::span<const PackedFile> packed_transport();

// The transport script (web_message_transport_windows.js); runs before the
// bridge script in every frame.
std::string_view web_message_transport_script();

// The value of a web message the page posted as a string, read from the
// runtime's JSON form of it (get_WebMessageAsJson): the one form that
// carries the whole string. The plain form (TryGetWebMessageAsString) is a
// NUL-terminated LPWSTR, which ends at the string's first U+0000, and the
// bridge puts one before every drawn document.
struct WebMessageText {
  std::string text;  // UTF-8; the first max_bytes bytes when cut
  bool cut = false;  // the value was longer than max_bytes
};
// Nothing when the JSON is not one string (the message was not a string).
// Halves of surrogate pairs that stand alone become U+FFFD.
std::optional<WebMessageText> web_message_text(std::wstring_view json, std::size_t max_bytes);

struct WebMessageCall {
  std::string id;       // the page's number for the call, digits only
  std::string command;  // percent-decoded
  std::string body;     // empty when over the limit
  bool body_over_limit = false;
};

// A call in the transport's form, or nothing when the message is not one.
// message_cut: the message was longer than was read, so its body is over the
// limit whatever its size here.
std::optional<WebMessageCall> parse_web_message(std::string_view message, std::size_t max_body,
                                               bool message_cut = false);

// The reply as the JSON text the transport expects. Replies that are not
// text (a PDF's bytes) travel as Base64.
std::string web_message_reply(std::string_view id, const IpcReply& reply);

}  // namespace zv::shell::detail
