#pragma once
// The page-to-shell channel: the page's bridge script POSTs to
// "zentavo-ipc://localhost/<command>" with the JSON arguments as the body.
// The caller's origin is the Origin header WebKit itself puts on the request
// (the calling frame's origin, which the page cannot write), and the window
// is the request's web view. This layer knows nothing of commands: it hands
// each call to the handler and sends back whatever it answers.

#include <functional>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace zv::shell {

inline constexpr const char* ipc_scheme = "zentavo-ipc";

struct IpcCall {
  std::string window_label;       // empty when the web view is not a window's
  std::string origin;             // empty when WebKit sent none
  std::string command;            // the path without its "/", percent-decoded
  std::string body;
};

struct IpcReply {
  int status = 200;               // 200 for a value, 400 for an error
  std::string content_type;
  std::string body;
};

// Called on the main thread; respond must be called exactly once, on the main
// thread, now or later.
using IpcHandler = std::function<void(IpcCall call, std::function<void(IpcReply)> respond)>;

// Registers the scheme on the context: secure (callable from https pages)
// and CORS-enabled (callable from every origin, which the handler checks).
// label_of names the window of a web view ("" for none).
void register_ipc_scheme(WebKitWebContext* context,
                         std::function<std::string(WebKitWebView*)> label_of, IpcHandler handler);

}  // namespace zv::shell
