#include "platform/shell/hidden_window.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <system_error>

#include "platform/shell/core_linux.hpp"
#include "platform/shell/crash_reloads.hpp"
#include "platform/shell/hidden_window_linux.hpp"

namespace zv::shell {

namespace {

// Drawn documents are served under this scheme and this host (a reserved
// name, RFC 2606, that no web address can have). The scheme is neither
// local nor secure: file: addresses are out of its reach, and web images
// load as they would from a file.
constexpr const char* drawing_scheme = "zentavo-drawing";
constexpr const char* drawing_host = "document.invalid";

// The document of a drawing window, kept on its web view (and freed with it).
constexpr const char* document_key = "zv-drawn-document";

// A page that the drawing windows made ahead show while they wait: text in
// the faces documents use, a table, a background, so the web process has
// its fonts and its layout code ready before a document comes.
constexpr const char* waiting_page =
    "<!doctype html><meta charset=\"utf-8\"><style>body{font:13px sans-serif;margin:0}"
    "h1{font:bold 20px serif}table{border-collapse:collapse;width:100%}"
    "td,th{border-bottom:1px solid #ddd;padding:4px}th{background:#f0f4fa}</style>"
    "<h1>Zentavo</h1><table><tr><th>#</th><th>Item</th><th>Amount</th></tr>"
    "<tr><td>1</td><td><b>Ready</b> <i>to draw</i></td><td>0.00</td></tr></table>"
    "<p style=\"font-family:monospace\">0123456789</p>";

struct DrawnDocument {
  std::string address;
  // Null while the window waits for its document.
  std::shared_ptr<const std::string> html;
  // Made before its document: it shows the waiting page first.
  bool made_waiting = false;
  // The waiting page has finished (or its web process ended): the document
  // may be shown now.
  bool ready = false;
  bool shown = false;  // the document's load was asked for
  CrashReloads reloads;  // of the document, after its web process crashed
  // After its drawing the window is kept for another: it leaves the
  // document for the waiting page, its web process is ended and its storage
  // emptied; then it is idle until the next document is awaited.
  enum class Phase { drawing, leaving, clearing, idle } phase = Phase::drawing;
  bool awaited = false;  // the next document was awaited before it was idle
  bool waits_for_load = false;  // waiting_load_changed is connected
};

DrawnDocument* document_of(WebKitWebView* view) {
  return view != nullptr ? static_cast<DrawnDocument*>(g_object_get_data(G_OBJECT(view), document_key))
                         : nullptr;
}

void refuse(WebKitURISchemeRequest* request) {
  detail::GErrorOwner error{g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                                                "not this window's document")};
  webkit_uri_scheme_request_finish_error(request, error.error);
}

void answer(WebKitURISchemeRequest* request, const std::shared_ptr<const std::string>& html) {
  // The bytes are read where they are; the stream keeps the text alive.
  auto* keep = new std::shared_ptr<const std::string>(html);
  GBytes* bytes = g_bytes_new_with_free_func(
      html->data(), html->size(),
      [](gpointer data) { delete static_cast<std::shared_ptr<const std::string>*>(data); }, keep);
  auto stream = detail::GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  auto response = detail::GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(html->size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  // The document is UTF-8, whatever its own markup says.
  webkit_uri_scheme_response_set_content_type(response.get(), "text/html; charset=utf-8");
  // Never kept: a later drawing asking for this address must meet the
  // refusal below, not a copy from the web view's cache.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes it
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve_drawing(WebKitURISchemeRequest* request, gpointer) {
  DrawnDocument* document = document_of(webkit_uri_scheme_request_get_web_view(request));
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (document == nullptr || uri == nullptr) return refuse(request);
  // Only the window's own document, at its exact address, to that window;
  // and the waiting page to a window made ahead (also when its document came
  // before the page was asked for: a refusal would show an error page).
  if (document->html && document->address == uri) return answer(request, document->html);
  if (document->made_waiting && waiting_page_address() == uri) {
    static const auto page = std::make_shared<const std::string>(waiting_page);
    return answer(request, page);
  }
  refuse(request);
}

void show_document(WebKitWebView* view, DrawnDocument& document) {
  document.shown = true;
  webkit_web_view_load_uri(view, document.address.c_str());
}

// The waiting page is done with: the document, when it came meanwhile, is
// shown now.
void stop_waiting(WebKitWebView* view) {
  DrawnDocument* document = document_of(view);
  if (document == nullptr || document->ready) return;
  document->ready = true;
  if (document->html && !document->shown) show_document(view, *document);
}

// Whether the view is still in its window (a closed window's view is
// being torn down and loads nothing more).
bool in_window(WebKitWebView* view) { return gtk_widget_get_parent(GTK_WIDGET(view)) != nullptr; }

void show_waiting_page(WebKitWebView* view) {
  webkit_web_view_load_uri(view, waiting_page_address().c_str());
}

// The next document's wait begins: a new web process shows the waiting page.
void begin_waiting(WebKitWebView* view, DrawnDocument& document) {
  document.phase = DrawnDocument::Phase::drawing;
  document.awaited = false;
  if (in_window(view)) show_waiting_page(view);
}

void storage_cleared(GObject* manager, GAsyncResult* result, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  (void)webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, nullptr);
  if (DrawnDocument* document = document_of(view)) {
    document->phase = DrawnDocument::Phase::idle;
    if (document->awaited) begin_waiting(view, *document);
  }
  g_object_unref(view);  // the reference taken for the clearing
}

// The document has been left: its web process ends (nothing of it runs on)
// and what it stored is removed, in memory as the view is ephemeral.
void empty_storage(WebKitWebView* view, DrawnDocument& document) {
  document.phase = DrawnDocument::Phase::clearing;
  webkit_web_view_terminate_web_process(view);
  WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(view);
  if (data == nullptr) {
    document.phase = DrawnDocument::Phase::idle;
    if (document.awaited) begin_waiting(view, document);
    return;
  }
  webkit_website_data_manager_clear(data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, storage_cleared,
                                    g_object_ref(view));
}

void waiting_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  DrawnDocument* document = document_of(view);
  if (event != WEBKIT_LOAD_FINISHED || document == nullptr) return;
  if (document->phase == DrawnDocument::Phase::leaving) return empty_storage(view, *document);
  if (document->phase == DrawnDocument::Phase::drawing) stop_waiting(view);
}

// A waiting page whose web process ended never finishes; the document's
// load starts a new one. A document whose web process crashed is loaded
// again (within the reload limit), as a crashed page is on Windows: the
// drawing goes on instead of waiting out its bound.
void drawing_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  DrawnDocument* document = document_of(view);
  if (document == nullptr) return;
  if (document->phase == DrawnDocument::Phase::leaving) return empty_storage(view, *document);
  if (document->phase != DrawnDocument::Phase::drawing) return;
  if (!document->ready) return stop_waiting(view);
  if (!document->shown || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  if (document->reloads.allow(CrashReloads::Clock::now())) show_document(view, *document);
}

void listen_for_waiting(WebKitWebView* view, DrawnDocument& document) {
  if (document.waits_for_load) return;
  g_signal_connect(view, "load-changed", G_CALLBACK(waiting_load_changed), nullptr);
  document.waits_for_load = true;
}

gboolean print_requested(WebKitWebView*, WebKitPrintOperation*, gpointer) {
  // Handled: no dialog. A dialog would outlive the window it belongs to.
  return TRUE;
}

}  // namespace

Result<Window*> create_hidden_window(Application& app, WindowOptions options) {
  // A window that is not visible skips the task bar and the pager and gets
  // no command bridge.
  options.visible = false;
  options.startup_script.clear();
  return app.create_window(std::move(options));
}

std::string drawing_address(const std::filesystem::path& document) {
  // The file's own name is the path; every byte outside the unreserved ones
  // is percent-encoded so the address reads back exactly as made.
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string address = std::string(drawing_scheme) + "://" + drawing_host + "/";
  const std::string name = document.filename().native();
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      address += static_cast<char>(c);
    } else {
      address += '%';
      address += hex[c >> 4];
      address += hex[c & 15];
    }
  }
  return address;
}

bool drawing_reads_file() { return false; }

std::string waiting_page_address() {
  return std::string(drawing_scheme) + "://" + drawing_host + "/";
}

namespace {

Result<Window*> drawing_window(Application& app, WindowOptions options,
                               const std::filesystem::path& document,
                               std::shared_ptr<const std::string> html) {
  const bool waiting = !html;
  options.first_page = waiting ? waiting_page_address() : drawing_address(document);
  auto window = create_hidden_window(app, std::move(options));
  if (!window) return window;
  auto* impl = dynamic_cast<detail::WindowImpl*>(*window);
  WebKitWebView* view = impl != nullptr ? impl->web_view() : nullptr;
  if (view == nullptr) {
    (*window)->close();
    return fail("the drawing window has no web view");
  }
  // The first page is asked for from the event loop, after this returns, so
  // the document (or the waiting page) is there before its request comes.
  g_object_set_data_full(G_OBJECT(view), document_key,
                         new DrawnDocument{drawing_address(document), std::move(html), waiting, !waiting, !waiting},
                         [](gpointer data) { delete static_cast<DrawnDocument*>(data); });
  g_signal_connect(view, "print", G_CALLBACK(print_requested), nullptr);
  if (waiting) listen_for_waiting(view, *document_of(view));
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(drawing_process_ended), nullptr);
  return window;
}

}  // namespace

Result<Window*> create_drawing_window(Application& app, WindowOptions options,
                                      const std::filesystem::path& document,
                                      std::shared_ptr<const std::string> html) {
  if (!html) return fail("the drawing window has no document");
  return drawing_window(app, std::move(options), document, std::move(html));
}

Result<Window*> create_waiting_drawing_window(Application& app, WindowOptions options,
                                              const std::filesystem::path& document) {
  return drawing_window(app, std::move(options), document, nullptr);
}

Status give_document(Window& window, std::shared_ptr<const std::string> html) {
  auto* impl = dynamic_cast<detail::WindowImpl*>(&window);
  WebKitWebView* view = impl != nullptr ? impl->web_view() : nullptr;
  DrawnDocument* document = document_of(view);
  if (document == nullptr || !html) return fail("not a drawing window");
  if (document->html) return fail("the drawing window has its document already");
  document->html = std::move(html);
  // A web process that ended meanwhile is started again by the load.
  if (document->ready && !document->shown) show_document(view, *document);
  return {};
}

namespace {

WebKitWebView* view_of(Window& window) {
  auto* impl = dynamic_cast<detail::WindowImpl*>(&window);
  return impl != nullptr ? impl->web_view() : nullptr;
}

}  // namespace

Status park_drawing_window(Window& window) {
  WebKitWebView* view = view_of(window);
  DrawnDocument* document = document_of(view);
  if (document == nullptr) return fail("not a drawing window");
  if (document->phase != DrawnDocument::Phase::drawing) return {};
  // Its storage is emptied before it draws again: only storage of its own,
  // never the one the main window keeps.
  WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(view);
  if (data == nullptr || !webkit_website_data_manager_is_ephemeral(data) ||
      !webkit_web_view_is_ephemeral(view))
    return fail("the drawing window's storage is not its own");
  document->phase = DrawnDocument::Phase::leaving;
  document->made_waiting = true;  // the waiting page is served to it now
  document->html.reset();
  document->address.clear();
  listen_for_waiting(view, *document);
  // The document is left at once; once the waiting page shows (or the web
  // process ends), its process is ended and its storage emptied.
  show_waiting_page(view);
  return {};
}

Status await_document(Window& window, const std::filesystem::path& next) {
  WebKitWebView* view = view_of(window);
  DrawnDocument* document = document_of(view);
  if (document == nullptr || document->phase == DrawnDocument::Phase::drawing || document->awaited)
    return fail("not a parked drawing window");
  document->address = drawing_address(next);
  document->made_waiting = true;
  document->ready = false;
  document->shown = false;
  document->reloads = CrashReloads{};
  // Only once its storage is empty: the next document finds nothing.
  if (document->phase == DrawnDocument::Phase::idle)
    begin_waiting(view, *document);
  else
    document->awaited = true;
  return {};
}

namespace detail {

void register_drawing_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, drawing_scheme, serve_drawing, nullptr, nullptr);
}

}  // namespace detail

}  // namespace zv::shell
