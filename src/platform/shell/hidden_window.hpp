#pragma once
// Windows the program makes for its own work, which the user never sees.

#include <filesystem>
#include <memory>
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

// Whether a drawing window reads its document from the file (the caller
// writes it first) rather than being handed its bytes.
bool drawing_reads_file();

// Main thread. A hidden window (as above) that shows the HTML document:
// the bytes in html, or the file's content where drawing_reads_file().
// options.first_page is replaced by drawing_address(document).
//
// The document is served to this window alone, as UTF-8, under an address
// that is not a local one, so the web view itself refuses it every file:
// address before anything loads (frames, objects, images, style sheets, a
// folder's listing, the drawings of other requests beside it); web and
// data: addresses load as in a browser. The document asking to print itself
// (window.print()) is answered as handled, and no print dialog opens.
Result<Window*> create_drawing_window(Application& app, WindowOptions options,
                                      const std::filesystem::path& document,
                                      std::shared_ptr<const std::string> html);

// Main thread. A drawing window made before its document is known: its web
// process starts now and shows a waiting page (at waiting_page_address(),
// whose loads are not the document's) until the document comes, so the
// drawing does not pay for starting one. An error where the platform cannot
// do this; callers then make the window with its document.
Result<Window*> create_waiting_drawing_window(Application& app, WindowOptions options,
                                              const std::filesystem::path& document);

// The address of the page a drawing window made ahead shows while it waits.
std::string waiting_page_address();

// Main thread. Hands a waiting drawing window its document, which it then
// loads at drawing_address(document). An error when the window is not one
// that waits: the caller closes it and makes another.
Status give_document(Window& window, std::shared_ptr<const std::string> html);

// Main thread. A drawing window whose drawing has ended is kept to draw
// again rather than closed (making a web view for every drawing costs the
// program memory that the web view never gives back): its page and its web
// process end at once, and everything its documents stored is removed. An
// error where the platform does not keep windows: the caller closes it.
Status park_drawing_window(Window& window);

// Main thread. A parked window waits again, as one made ahead does, for its
// next document, which give_document hands it and which it then loads at
// drawing_address(next). An error when the window is not parked: the caller
// closes it and makes another.
Status await_document(Window& window, const std::filesystem::path& next);

}  // namespace zv::shell
