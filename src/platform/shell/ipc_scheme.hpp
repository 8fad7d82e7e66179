#pragma once
// The page-to-shell channel: the page's bridge script POSTs to
// "zentavo-ipc://localhost/<command>" with the JSON arguments as the body.
// The caller's origin is the Origin header WebKit itself puts on the request
// (the calling frame's origin, which the page cannot write), and the window
// is the request's web view. This layer knows nothing of commands: it hands
// each call to the handler with the one owner of its reply.

#include <cstddef>
#include <functional>
#include <string>

#include "common/answer_once.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace zv::shell {

inline constexpr const char* ipc_scheme = "zentavo-ipc";

struct IpcCall {
  std::string window_label;       // empty when the web view is not a window's
  std::string origin;             // empty when WebKit sent none
  std::string command;            // the path without its "/", percent-decoded
  std::string body;
  // The body was longer than the handler's max_body: reading stopped there
  // and body is empty.
  bool body_over_limit = false;
};

struct IpcReply {
  int status = 200;               // 200 for a value, anything else for an error
  std::string content_type;
  std::string body;
};

// The reply to one call. Any thread may answer it (the answer reaches the
// page through the main loop); it answers at most once, and a responder
// dropped unanswered answers with the error "Zentavo stopped before the
// command could answer." (at exit, for example).
using IpcResponder = AnswerOnce<IpcReply>;

struct IpcHandler {
  // The longest body read; a longer one is not read further.
  std::size_t max_body = 0;
  // Called on the main thread for every call.
  std::function<void(IpcCall call, IpcResponder reply)> on_call;

  explicit operator bool() const { return static_cast<bool>(on_call); }
};

// Registers the scheme on the context: secure (callable from https pages)
// and CORS-enabled (callable from every origin, which the handler checks).
// label_of names the window of a web view ("" for none). Main thread.
void register_ipc_scheme(WebKitWebContext* context,
                         std::function<std::string(WebKitWebView*)> label_of, IpcHandler handler);

}  // namespace zv::shell
