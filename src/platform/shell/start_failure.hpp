#pragma once
// A start failure where the shop owner sees it. On Windows zentavo.exe is a
// window program: started from the Start menu, its error output goes
// nowhere, so the sentence ("Zentavo failed to start: …") is also shown in
// one dialog, and the call returns once it is closed; a failure already
// shown in a dialog of its own (no WebView2 Runtime) is not shown again.
// Elsewhere the error output is the place (the desktop's journal keeps a
// program's error output).

#include <string>

namespace zv::shell {

#if defined(_WIN32)
void show_start_failure(const std::string& product_name, const std::string& sentence);
#else
inline void show_start_failure(const std::string&, const std::string&) {}
#endif

}  // namespace zv::shell
