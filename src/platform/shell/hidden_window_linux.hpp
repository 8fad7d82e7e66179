#pragma once
// The drawing windows' scheme, registered on the web view's context with
// the others. Internal to src/platform/shell.

#include <webkit2/webkit2.h>

namespace zv::shell::detail {

// Serves each drawing window its own document and nothing else.
void register_drawing_scheme(WebKitWebContext* context);

}  // namespace zv::shell::detail
