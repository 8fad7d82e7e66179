/*
 * Checks the names made for drawing windows and their files, and the address a document is loaded
 * from, which keeps only the last part of a path.
 */
#include <gtest/gtest.h>

#include "docrender/draw_document.hpp"
#include "platform/shell/hidden_window.hpp"

namespace zv::docrender {
namespace {

TEST(DrawingNames, NumberedNames) {
  EXPECT_EQ(drawing_window_label(12), "docrender-12");
  EXPECT_EQ(numbered_file_name(3, "html"), ".render-3.html");
  EXPECT_EQ(numbered_file_name(3, "pdf"), ".render-3.pdf");
}

TEST(DrawingNames, TheDocumentsAddressNamesOnlyItsFileAndNoLocalPlace) {
  EXPECT_EQ(shell::drawing_address("/tmp/Zentavo-1000/.render-1.html"),
            "zentavo-drawing://document.invalid/.render-1.html");
  // Whatever the name holds reads back as this one name, never a path.
  EXPECT_EQ(shell::drawing_address("/x/a b/%41#?;/ü"), "zentavo-drawing://document.invalid/%C3%BC");
  // The percent sign is escaped too: "%41" becomes "%2541", so it reads back as written and not as
  // "A".
  EXPECT_EQ(shell::drawing_address("/x/a b%41#?;"),
            "zentavo-drawing://document.invalid/a%20b%2541%23%3F%3B");
}

}  // namespace
}  // namespace zv::docrender
