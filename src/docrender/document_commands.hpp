#pragma once
// The document-drawing command the page calls: render_document.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "commands/command_table.hpp"
#include "common/result.hpp"
#include "docrender/turn_gate.hpp"
#include "platform/shell/application.hpp"
#include "platform/spooler/spooler.hpp"

namespace zv::docrender {

// Each drawing starts a web process of its own (hundreds of MB): a few draw
// at a time and the rest wait their turn, in the order they came, for a
// bounded time.
inline constexpr std::size_t drawings_at_once = 3;
inline constexpr std::size_t drawings_waiting = 16;
inline constexpr std::chrono::seconds drawing_turn_bound{120};

// The printer a "print" request goes to: the one named (exactly, as the page
// gave it) when the spooler lists it, else the default printer when the
// spooler lists that; a message otherwise.
Result<std::string> choose_paper_printer(spooler::Spooler& spooler,
                                         const std::optional<std::string>& requested);

// Runs the drawing once its turn has come; a message when it does not come.
Status draw_in_turn(TurnGate& turns, const std::function<Status()>& draw);

// render_document {html, action, name?, printer?}: runs in the background
// and replies with raw bytes (the PDF's, or none for "print" and "open").
Status add_document_commands(commands::CommandTable& table, shell::AppHandle app);

}  // namespace zv::docrender
