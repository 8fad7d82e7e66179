#pragma once
// The demo page's printer panel: the printers the Zentavo window reports,
// each with a button that prints a small test receipt on it.

#include <string>

namespace zv::demo {

std::string printer_panel();

}  // namespace zv::demo
