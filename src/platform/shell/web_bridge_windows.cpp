/*
 * Carries a page's fetch() calls to the commands' address over web messages and their answers
 * back. The injected script posts each call as three newline-separated parts: id, command and
 * body. parse_web_message splits and checks that text, and web_message_reply builds the JSON
 * object whose id lets the script settle the waiting promise. Message layout and JSON field names
 * are shared by script and C++ code, so both sides must change together.
 */
#include "platform/shell/web_bridge_windows.hpp"

#include <nlohmann/json.hpp>

#include "common/base64.hpp"

namespace zv::shell::detail {

// The view points at a static literal and stays valid for the whole run. A second run in the same
// document returns early at the __zentavoTransport check, so fetch is not wrapped twice.
std::string_view web_message_transport_script() {
  // fetch() to the commands' address is answered through web messages; every
  // other fetch goes to the browser as before. The reply listener only takes
  // replies to calls this document made (ids start from a random prefix).
  static constexpr std::string_view script = R"js((() => {
  "use strict";
  const webview = window.chrome && window.chrome.webview;
  if (!webview || window.__zentavoTransport) return;
  Object.defineProperty(window, "__zentavoTransport", { value: true });
  const endpoint = "zentavo-ipc://localhost/";
  const pending = new Map();
  const prefix = Math.floor(Math.random() * 0x1fffff) * 0x100000000;
  let next = 1;
  const toBytes = (text) => {
    const raw = atob(text);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes.buffer;
  };
  webview.addEventListener("message", (event) => {
    const reply = event.data;
    if (!reply || typeof reply !== "object" || typeof reply.zentavoReply !== "string") return;
    const resolve = pending.get(reply.zentavoReply);
    if (!resolve) return;
    pending.delete(reply.zentavoReply);
    const body = typeof reply.base64 === "string" ? toBytes(reply.base64) : reply.body;
    resolve(new Response(body, { status: reply.status,
                                 headers: { "Content-Type": reply.type || "application/json" } }));
  });
  const browserFetch = window.fetch;
  window.fetch = function (input, init) {
    if (typeof input !== "string" || !input.startsWith(endpoint))
      return browserFetch.apply(this, arguments);
    const id = String(prefix + next++);
    return new Promise((resolve) => {
      pending.set(id, resolve);
      webview.postMessage(id + "\n" + input.slice(endpoint.length) + "\n" +
                          String((init && init.body) || ""));
    });
  };
})();
)js";
  return script;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass: "%2F" gives 2 * 16 + 15 = 47, a slash, while "%2541" gives "%41" and is not
// decoded again. A malformed or cut-off escape is kept as it stands.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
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

}  // namespace

std::optional<WebMessageCall> parse_web_message(std::string_view message, std::size_t max_body) {
  const auto first = message.find('\n');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = message.find('\n', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  WebMessageCall call;
  call.id = std::string(message.substr(0, first));
  // The script's ids stay below 2^53, at most 16 digits, so they fit this limit.
  if (call.id.empty() || call.id.size() > 20 ||
      call.id.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  // Decoded only after the split, so an encoded newline (%0A) in the command cannot shift the
  // fields.
  call.command = percent_decode(message.substr(first + 1, second - first - 1));
  // Only the first two newlines separate fields; later ones belong to the body.
  const auto body = message.substr(second + 1);
  // An oversized body is not copied, but id and command are kept, so the call can still be
  // answered.
  if (body.size() > max_body) {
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
  // Raw bytes would not survive as JSON text; the script turns base64 back into bytes.
  if (reply.content_type.starts_with("application/octet-stream"))
    json["base64"] = base64_encode(reply.body);
  else
    json["body"] = reply.body;
  // ASCII only: the page's text arrives whatever bytes a message holds.
  return json.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace zv::shell::detail
