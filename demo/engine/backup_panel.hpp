#pragma once
// The demo page's Backups panel: the backups the Zentavo window keeps of
// these books, a button that makes one now with its progress, and one that
// puts a chosen backup back.

#include <string>

namespace zv::demo {

std::string backup_panel();

}  // namespace zv::demo
