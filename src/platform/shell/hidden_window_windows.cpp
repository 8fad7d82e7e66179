// Hidden windows on Windows: never shown, out of the task bar (a tool window),
// without the bridge or the start-up script. A drawing window is one that
// serves its document under the drawing scheme (registered with the web view
// environment beside the program's own), never from the file's own address:
// the document is then an origin that is neither local nor the program's, and
// the web view refuses it every file: address.

#include "platform/shell/hidden_window.hpp"

#include "platform/shell/core_windows.hpp"

namespace zv::shell {

using detail::drawing_host;
using detail::drawing_scheme;

Result<Window*> create_hidden_window(Application& app, WindowOptions options) {
  // A window that is not visible skips the task bar and the pager and gets
  // no command bridge.
  options.visible = false;
  options.startup_script.clear();
  return app.create_window(std::move(options));
}

std::string drawing_address(const std::filesystem::path& document) {
  // The same form as on Linux: the file's name (as UTF-8), every byte
  // outside the unreserved ones percent-encoded.
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string address = std::string(drawing_scheme) + "://" + drawing_host + "/";
  const std::u8string name = document.filename().u8string();
  for (char8_t byte : name) {
    const auto c = static_cast<unsigned char>(byte);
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

bool drawing_reads_file() { return true; }

Result<Window*> create_drawing_window(Application& app, WindowOptions options,
                                      const std::filesystem::path& document,
                                      std::shared_ptr<const std::string>) {
  const std::string address = drawing_address(document);
  options.first_page = address;
  auto window = create_hidden_window(app, std::move(options));
  if (!window) return window;
  auto* impl = dynamic_cast<detail::WindowImpl*>(*window);
  // The runtime makes the web view later, from the message loop, so the
  // document is in place before its first request can arrive.
  Status served = impl != nullptr ? impl->serve_document({address, document})
                                  : fail("the drawing window has no web view");
  if (!served) {
    (*window)->close();
    return fail(served.error());
  }
  return window;
}

// The web view's resource requests are answered at once from the file here:
// a page cannot be kept waiting for a document that is not there yet.
Result<Window*> create_waiting_drawing_window(Application&, WindowOptions,
                                              const std::filesystem::path&) {
  return fail("drawing windows are made with their document on this platform");
}

std::string waiting_page_address() {
  return std::string(drawing_scheme) + "://" + drawing_host + "/";
}

Status give_document(Window&, std::shared_ptr<const std::string>) {
  return fail("drawing windows are made with their document on this platform");
}

Status park_drawing_window(Window&) {
  return fail("drawing windows are not kept on this platform");
}

Status await_document(Window&, const std::filesystem::path&) {
  return fail("drawing windows are not kept on this platform");
}

}  // namespace zv::shell
