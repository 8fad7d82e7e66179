#include "platform/shell/hidden_window.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <string>
#include <system_error>

#include "platform/shell/core_linux.hpp"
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

struct DrawnDocument {
  std::string address;
  std::filesystem::path file;
};

void refuse(WebKitURISchemeRequest* request) {
  detail::GErrorOwner error{g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                                                "not this window's document")};
  webkit_uri_scheme_request_finish_error(request, error.error);
}

void serve_drawing(WebKitURISchemeRequest* request, gpointer) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const auto* document =
      view != nullptr
          ? static_cast<const DrawnDocument*>(g_object_get_data(G_OBJECT(view), document_key))
          : nullptr;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Only the window's own document, at its exact address, to that window.
  if (document == nullptr || uri == nullptr || document->address != uri) return refuse(request);
  std::error_code error;
  const auto size = std::filesystem::file_size(document->file, error);
  if (error) return refuse(request);
  auto file = detail::GObjectPtr<GFile>::adopt(g_file_new_for_path(document->file.c_str()));
  auto stream = detail::GObjectPtr<GFileInputStream>::adopt(g_file_read(file.get(), nullptr, nullptr));
  if (!stream) return refuse(request);
  auto response = detail::GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(
      G_INPUT_STREAM(stream.get()), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  // The document was written as UTF-8, whatever its own markup says.
  webkit_uri_scheme_response_set_content_type(response.get(), "text/html; charset=utf-8");
  // Never kept: a later drawing asking for this address must meet the
  // refusal above, not a copy from the web view's cache.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes it
  webkit_uri_scheme_request_finish_with_response(request, response.get());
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

Result<Window*> create_drawing_window(Application& app, WindowOptions options,
                                      const std::filesystem::path& document) {
  options.first_page = drawing_address(document);
  auto window = create_hidden_window(app, std::move(options));
  if (!window) return window;
  auto* impl = dynamic_cast<detail::WindowImpl*>(*window);
  WebKitWebView* view = impl != nullptr ? impl->web_view() : nullptr;
  if (view == nullptr) {
    (*window)->close();
    return fail("the drawing window has no web view");
  }
  // The first page is asked for from the event loop, after this returns, so
  // the document is in place before its request can arrive.
  g_object_set_data_full(G_OBJECT(view), document_key,
                         new DrawnDocument{drawing_address(document), document},
                         [](gpointer data) { delete static_cast<DrawnDocument*>(data); });
  g_signal_connect(view, "print", G_CALLBACK(print_requested), nullptr);
  return window;
}

namespace detail {

void register_drawing_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, drawing_scheme, serve_drawing, nullptr, nullptr);
}

}  // namespace detail

}  // namespace zv::shell
