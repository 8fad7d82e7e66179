#pragma once
// The document-drawing command the page calls: render_document.

#include "commands/command_table.hpp"
#include "common/result.hpp"
#include "platform/shell/application.hpp"

namespace zv::docrender {

// render_document {html, action, name?, printer?}: runs in the background
// and replies with raw bytes (the PDF's, or none for "print" and "open").
Status add_document_commands(commands::CommandTable& table, shell::AppHandle app);

}  // namespace zv::docrender
