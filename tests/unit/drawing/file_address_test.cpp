/*
 * Checks the text rules for file URLs, window labels and numbered render file names, including the
 * refusal of a relative path.
 */
#include <gtest/gtest.h>

#include "docrender/draw_document.hpp"

namespace zv::docrender {
namespace {

TEST(FileAddress, AbsolutePathsArePercentEncoded) {
  EXPECT_EQ(file_address("/tmp/Zentavo-1000/.render-1.html"),
            "file:///tmp/Zentavo-1000/.render-1.html");
  // A literal % becomes %25, so %41 is not read back as A; ü becomes its two UTF-8 bytes.
  EXPECT_EQ(file_address("/a b/%41#?;ü"), "file:///a%20b/%2541%23%3F%3B%C3%BC");
}

TEST(FileAddress, RelativePathIsABadDocumentPath) {
  auto address = file_address("tmp/.render-1.html");
  ASSERT_FALSE(address);
  EXPECT_EQ(address.error(), "Bad document path.");
}

TEST(FileAddress, NumberedNames) {
  EXPECT_EQ(drawing_window_label(12), "docrender-12");
  EXPECT_EQ(numbered_file_name(3, "html"), ".render-3.html");
  EXPECT_EQ(numbered_file_name(3, "pdf"), ".render-3.pdf");
}

}  // namespace
}  // namespace zv::docrender
