// Hidden windows on Windows: never shown, out of the task bar (a tool window),
// without the bridge or the start-up script.
//
// Drawing windows are not made on Windows yet. Their document must be served
// under an address of its own that is neither local nor the program's own
// origin, which needs a second scheme registered with the web view's
// environment and a per-window answer to its requests; until those exist a
// drawing fails with a message that says so, rather than loading the file
// from its own (local) address.

#include "platform/shell/hidden_window.hpp"

namespace zv::shell {

namespace {
constexpr const char* drawing_scheme = "zentavo-drawing";
constexpr const char* drawing_host = "document.invalid";
}  // namespace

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

Result<Window*> create_drawing_window(Application&, WindowOptions,
                                      const std::filesystem::path&) {
  return fail("Drawing documents is not available in this Windows version of Zentavo yet.");
}

}  // namespace zv::shell
