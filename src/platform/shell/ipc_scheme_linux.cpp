#include "platform/shell/ipc_scheme.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

namespace zv::shell {

namespace {

struct Scheme {
  std::function<std::string(WebKitWebView*)> label_of;
  IpcHandler handler;
};

// One request in flight while its body is read without blocking the loop.
struct PendingCall {
  WebKitURISchemeRequest* request;  // a reference of our own
  GInputStream* body;               // may be null
  std::string received;
  const Scheme* scheme;

  PendingCall(WebKitURISchemeRequest* r, GInputStream* b, const Scheme* s)
      : request(r), body(b), scheme(s) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() {
    if (body) g_object_unref(body);
    g_object_unref(request);
  }
};

void finish(WebKitURISchemeRequest* request, const std::string& origin, IpcReply reply) {
  GBytes* bytes = g_bytes_new(reply.body.data(), reply.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(reply.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // The headers replace the response's own, content type included.
  soup_message_headers_append(headers, "Content-Type", reply.content_type.c_str());
  // The reply is readable only by the frame that asked.
  if (!origin.empty()) soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::string header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  return value ? value : "";
}

void dispatch(std::unique_ptr<PendingCall> pending) {
  WebKitURISchemeRequest* request = pending->request;
  IpcCall call;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  call.window_label = view ? pending->scheme->label_of(view) : std::string();
  call.origin = header(request, "Origin");
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string name = path && path[0] == '/' ? path + 1 : (path ? path : "");
  if (char* decoded = g_uri_unescape_string(name.c_str(), nullptr)) {
    call.command = decoded;
    g_free(decoded);
  }
  call.body = std::move(pending->received);
  std::string origin = call.origin;
  g_object_ref(request);
  pending->scheme->handler(std::move(call), [request, origin](IpcReply reply) {
    finish(request, origin, std::move(reply));
    g_object_unref(request);
  });
}

void read_more(std::unique_ptr<PendingCall> pending);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
  GError* error = nullptr;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (chunk == nullptr) {
    std::string origin = header(pending->request, "Origin");
    g_clear_error(&error);
    finish(pending->request, origin,
           {400, "application/json", "\"Zentavo could not read the command's arguments.\""});
    return;
  }
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk, &size));
  pending->received.append(bytes ? bytes : "", size);
  g_bytes_unref(chunk);
  if (size == 0) {
    dispatch(std::move(pending));
    return;
  }
  read_more(std::move(pending));
}

void read_more(std::unique_ptr<PendingCall> pending) {
  GInputStream* body = pending->body;
  g_input_stream_read_bytes_async(body, 1 << 20, G_PRIORITY_DEFAULT, nullptr, on_read,
                                  pending.release());
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* scheme = static_cast<const Scheme*>(data);
  g_object_ref(request);
  auto pending = std::make_unique<PendingCall>(
      request, webkit_uri_scheme_request_get_http_body(request), scheme);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method == nullptr || g_strcmp0(method, "POST") != 0) {
    finish(request, header(request, "Origin"),
           {405, "application/json", "\"Zentavo's commands are called with POST.\""});
    return;
  }
  if (pending->body == nullptr) {
    dispatch(std::move(pending));
    return;
  }
  read_more(std::move(pending));
}

}  // namespace

void register_ipc_scheme(WebKitWebContext* context,
                         std::function<std::string(WebKitWebView*)> label_of, IpcHandler handler) {
  // Lives as long as the context, which lives as long as the program.
  auto* scheme = new Scheme{std::move(label_of), std::move(handler)};
  webkit_web_context_register_uri_scheme(context, ipc_scheme, on_request, scheme, [](gpointer p) {
    delete static_cast<Scheme*>(p);
  });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, ipc_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ipc_scheme);
}

}  // namespace zv::shell
