#include "platform/shell/ipc_scheme.hpp"

#include <malloc.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "common/worker_pool.hpp"
#include "platform/shell/core_linux.hpp"
#include "platform/shell/gobject_ptr_linux.hpp"

namespace zv::shell {

namespace {

using detail::GObjectPtr;

struct Scheme {
  std::function<std::string(WebKitWebView*)> label_of;
  IpcHandler handler;
  std::thread::id main_thread;
};

// Bodies are read straight into the call's buffer, in pieces that start
// small (most calls send a few bytes) and grow with the body.
constexpr std::size_t first_read_piece = std::size_t{16} << 10;
constexpr std::size_t largest_read_piece = std::size_t{1} << 20;
// A call whose body or reply reaches this size leaves large freed blocks in
// the allocator; they are handed back to the system once it is done.
constexpr std::size_t large_transfer = std::size_t{1} << 20;

IpcReply error_reply(int status, std::string_view message_json) {
  return {status, "application/json", std::string(message_json)};
}

// A large call's buffers are made on one thread and freed on another (read
// on the main thread, parsed and answered on a worker). By default the
// allocator raises its threshold for mapping blocks on their own after the
// first large block is freed, and from then on keeps such buffers in each
// thread's pool, where they add up and stay: a 12 MiB call then raised the
// program's peak by some 100 MiB instead of 60. A fixed threshold keeps
// every block of 1 MiB or more mapped on its own and handed back when freed.
// The setting is the process's; it is made once, before the first call.
void map_large_blocks_on_their_own() {
  static std::once_flag once;
  std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, static_cast<int>(large_transfer)); });
}

// The allocator keeps the smaller freed blocks of a large call for later
// use. Handing them back takes a moment, so it runs on a worker, once for a
// burst of calls.
void release_freed_memory_soon() {
  static std::atomic<bool> pending{false};
  if (pending.exchange(true)) return;
  auto queued = WorkerPool::shared().submit([] {
    pending = false;
    malloc_trim(0);
  });
  if (!queued) pending = false;
}

// The reply's body handed to WebKit without a copy: WebKit frees it once the
// page has read it.
GBytes* bytes_of(std::string body) {
  auto* owned = new std::string(std::move(body));
  return g_bytes_new_with_free_func(owned->data(), owned->size(), [](gpointer data) {
    auto* text = static_cast<std::string*>(data);
    const bool large = text->size() >= large_transfer;
    delete text;
    if (large) release_freed_memory_soon();
  }, owned);
}

// Main thread.
void finish(WebKitURISchemeRequest* request, const std::string& origin, IpcReply reply) {
  const auto size = static_cast<gint64>(reply.body.size());
  GBytes* bytes = bytes_of(std::move(reply.body));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(reply.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), reply.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // The headers replace the response's own, content type included.
  soup_message_headers_append(headers, "Content-Type", reply.content_type.c_str());
  // The reply is readable only by the frame that asked.
  if (!origin.empty()) soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::string header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  return value ? value : "";
}

// What the reply needs of its request: held by the responder, then by the
// task that finishes the request on the main thread.
struct Answering {
  GObjectPtr<WebKitURISchemeRequest> request;
  std::string origin;
  bool large = false;
  std::thread::id main_thread;
};

// Main thread.
void send(const Answering& answering, IpcReply reply) {
  const bool large = answering.large || reply.body.size() >= large_transfer;
  finish(answering.request.get(), answering.origin, std::move(reply));
  if (large) release_freed_memory_soon();
}

IpcResponder responder_for(std::shared_ptr<Answering> answering) {
  // The request is only ever let go on the main thread: an answer from
  // another thread hands the one reference on to the main loop. A task the
  // loop never runs (the program is ending) keeps its request to the end.
  auto receiver = [answering = std::move(answering)](IpcReply reply) mutable {
    if (std::this_thread::get_id() == answering->main_thread) {
      send(*answering, std::move(reply));
      answering.reset();
      return;
    }
    auto boxed = std::make_shared<IpcReply>(std::move(reply));
    detail::post_to_main([answering = std::move(answering), boxed] {
      send(*answering, std::move(*boxed));
    });
  };
  return IpcResponder(std::move(receiver),
                      error_reply(500, "\"Zentavo stopped before the command could answer.\""));
}

// One call while its body is read without blocking the loop.
struct PendingCall {
  GObjectPtr<WebKitURISchemeRequest> request;
  GObjectPtr<GInputStream> body;  // may be empty
  std::string received;
  std::size_t filled = 0;
  const Scheme* scheme = nullptr;
};

void dispatch(std::unique_ptr<PendingCall> pending, bool over_limit) {
  WebKitURISchemeRequest* request = pending->request.get();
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
  call.body_over_limit = over_limit;
  if (!over_limit) {
    pending->received.resize(pending->filled);
    call.body = std::move(pending->received);
  }
  auto answering = std::make_shared<Answering>(Answering{
      .request = std::move(pending->request),
      .origin = call.origin,
      .large = over_limit || call.body.size() >= large_transfer,
      .main_thread = pending->scheme->main_thread,
  });
  const IpcHandler& handler = pending->scheme->handler;
  pending.reset();  // the body stream is not needed any more
  handler.on_call(std::move(call), responder_for(std::move(answering)));
}

void read_more(std::unique_ptr<PendingCall> pending);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
  detail::GErrorOwner error;
  const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, error.out());
  if (got < 0) {
    finish(pending->request.get(), header(pending->request.get(), "Origin"),
           error_reply(400, "\"Zentavo could not read the command's arguments.\""));
    return;
  }
  pending->filled += static_cast<std::size_t>(got);
  if (pending->filled > pending->scheme->handler.max_body) {
    // Refused without reading the rest.
    dispatch(std::move(pending), /*over_limit=*/true);
    return;
  }
  if (got == 0) {
    dispatch(std::move(pending), /*over_limit=*/false);
    return;
  }
  read_more(std::move(pending));
}

void read_more(std::unique_ptr<PendingCall> pending) {
  // One byte past the limit is enough to know the body is too long.
  const std::size_t limit = pending->scheme->handler.max_body + 1;
  const std::size_t piece = std::clamp(pending->filled, first_read_piece, largest_read_piece);
  const std::size_t want = std::min(piece, limit - pending->filled);
  // WebKit does not say how long a body is. Once it is longer than the first
  // piece, the buffer is made as large as a body may be: a block that size
  // is mapped on its own (see map_large_blocks_on_their_own) and only the
  // pages read into are ever touched, so the body is never copied to grow
  // its buffer, and no old buffer is held beside a new one while it is.
  if (pending->filled >= first_read_piece && pending->received.capacity() < limit)
    pending->received.reserve(limit);
  pending->received.resize(pending->filled + want);
  GInputStream* body = pending->body.get();
  char* into = pending->received.data() + pending->filled;
  g_input_stream_read_async(body, into, want, G_PRIORITY_DEFAULT, nullptr, on_read,
                            pending.release());
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* scheme = static_cast<const Scheme*>(data);
  auto pending = std::make_unique<PendingCall>();
  pending->request = GObjectPtr<WebKitURISchemeRequest>::share(request);
  pending->body = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  pending->scheme = scheme;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method == nullptr || g_strcmp0(method, "POST") != 0) {
    finish(request, header(request, "Origin"),
           error_reply(405, "\"Zentavo's commands are called with POST.\""));
    return;
  }
  if (!pending->body) {
    dispatch(std::move(pending), /*over_limit=*/false);
    return;
  }
  read_more(std::move(pending));
}

}  // namespace

void register_ipc_scheme(WebKitWebContext* context,
                         std::function<std::string(WebKitWebView*)> label_of, IpcHandler handler) {
  map_large_blocks_on_their_own();
  // Lives as long as the context, which lives as long as the program.
  auto* scheme = new Scheme{std::move(label_of), std::move(handler), std::this_thread::get_id()};
  webkit_web_context_register_uri_scheme(context, ipc_scheme, on_request, scheme, [](gpointer p) {
    delete static_cast<Scheme*>(p);
  });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, ipc_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ipc_scheme);
}

}  // namespace zv::shell
