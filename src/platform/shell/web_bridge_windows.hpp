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

namespace zv::shell::detail {

// The transport script; runs before the bridge script in every frame.
std::string_view web_message_transport_script();

struct WebMessageCall {
  std::string id;       // the page's number for the call, digits only
  std::string command;  // percent-decoded
  std::string body;     // empty when over the limit
  bool body_over_limit = false;
};

// A call in the transport's form, or nothing when the message is not one.
std::optional<WebMessageCall> parse_web_message(std::string_view message, std::size_t max_body);

// The reply as the JSON text the transport expects. Replies that are not
// text (a PDF's bytes) travel as Base64.
std::string web_message_reply(std::string_view id, const IpcReply& reply);

}  // namespace zv::shell::detail
