#pragma once
// Windows the program makes for its own work, which the user never sees.

#include <filesystem>
#include <string>

#include "common/result.hpp"
#include "platform/shell/application.hpp"

namespace zv::shell {

// Main thread. Creates a window that is never shown, stays out of the task
// bar and the pager, and whose pages get no command bridge (nor any other
// injected script; options.startup_script is not used): what it shows is not
// the shop's application and has no business with the commands (the access
// rules refuse it in any case).
Result<Window*> create_hidden_window(Application& app, WindowOptions options);

// The address at which a drawing window finds its document: the program's
// own scheme, never the file's address.
std::string drawing_address(const std::filesystem::path& document);

// Main thread. A hidden window (as above) that shows the HTML document in
// the file; options.first_page is replaced by drawing_address(document).
//
// The document is served to this window alone, as UTF-8, under an address
// that is not a local one, so the web view itself refuses it every file:
// address before anything loads (frames, objects, images, style sheets, a
// folder's listing, the drawings of other requests beside it); web and
// data: addresses load as in a browser. The document asking to print itself
// (window.print()) is answered as handled, and no print dialog opens.
Result<Window*> create_drawing_window(Application& app, WindowOptions options,
                                      const std::filesystem::path& document);

}  // namespace zv::shell
