#pragma once
// The web view environment's options. Internal to src/platform/shell.

#include <string>

#include "platform/shell/webview2_windows.hpp"

namespace zv::shell::detail {

// Options that register the program's own scheme for packed pages (secure,
// with a host part) and the drawing windows' scheme (with a host part, not
// secure), and ask for a runtime at least as new as the SDK.
Com<ICoreWebView2EnvironmentOptions> environment_options(const std::wstring& packed_scheme,
                                                         const std::wstring& drawing_scheme);

}  // namespace zv::shell::detail
