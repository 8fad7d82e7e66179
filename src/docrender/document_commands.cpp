#include "docrender/document_commands.hpp"

#include <memory>

#include "docrender/document_folder.hpp"
#include "docrender/draw_document.hpp"
#include "docrender/pdf_fonts.hpp"
#include "docrender/printer_commands.hpp"
#include "docrender/raw_print.hpp"
#include "docrender/render_document.hpp"
#include "docrender/turn_gate.hpp"
#include "platform/shell/link_opener.hpp"

namespace zv::docrender {

using commands::Arguments;
using commands::Outcome;

namespace {

// The first argument that cannot be read ends the decoding, so with both html and printer wrong
// the error is html's.
Result<RenderRequest> decode(const Arguments& arguments) {
  RenderRequest request;
  auto html = arguments.text("html");
  if (!html) return fail(html.error());
  auto action = arguments.text("action");
  if (!action) return fail(action.error());
  auto name = arguments.optional_text("name");
  if (!name) return fail(name.error());
  auto printer = arguments.optional_text("printer");
  if (!printer) return fail(printer.error());
  request.html = std::move(*html);
  request.action = std::move(*action);
  request.name = std::move(*name);
  request.printer = std::move(*printer);
  return request;
}

}  // namespace

Result<std::string> choose_paper_printer(spooler::Spooler& spooler,
                                         const std::optional<std::string>& requested) {
  auto printers = spooler.enumerate();
  if (!printers) return fail(printers.error());
  auto listed = [&](std::string_view name) {
    for (const auto& printer : *printers)
      if (printer.name == name) return true;
    return false;
  };
  // The name is used as the page gave it (not trimmed).
  if (requested && !requested->empty()) {
    // A named printer that is not listed ends the choice here. The default is tried only when the
    // name is absent or empty, so paper never comes out of a printer other than the one named.
    if (!listed(*requested)) return fail(message::not_printed);
    return *requested;
  }
  const auto default_name = spooler.default_printer();
  if (!default_name || !listed(*default_name)) return fail(std::string(no_default_printer));
  return *default_name;
}

Status draw_in_turn(TurnGate& turns, const std::function<Status()>& draw) {
  // The turn stays in this local until draw has returned, which keeps its place at the gate taken
  // for the whole drawing. A refusal of either kind, no room or no turn in time, gives the same
  // message, and draw is not called.
  auto turn = turns.enter(drawing_turn_bound);
  if (std::holds_alternative<TurnGate::Refusal>(turn)) return fail(message::too_many);
  return draw();
}

Status add_document_commands(commands::CommandTable& table, shell::AppHandle app) {
  // One counter for the process: the first request is number 1.
  auto counter = std::make_shared<RenderCounter>();
  auto windows = std::make_shared<DrawingWindows>(app, counter);
  auto turns = std::make_shared<TurnGate>(drawings_at_once, drawings_waiting);
  auto spooler = spooler::system_spooler();
  auto services = std::make_shared<RenderServices>(RenderServices{
      .document_folder = [] { return document_folder(); },
      .draw =
          [windows, turns](const DrawJob& job) {
            // The drawing's own time bound starts once its turn has come.
            auto drawn = draw_in_turn(*turns, [&] { return windows->draw(job); });
            // Refused a turn: the window made for its number goes.
            windows->unused(job.number);
            return drawn;
          },
      .open_file = [](const std::filesystem::path& file) { return shell::open_path(file); },
      .choose_printer =
          [spooler](const std::optional<std::string>& printer) {
            return choose_paper_printer(*spooler, printer);
          },
      .take_number = [windows] { return windows->take_number(); },
      .compact_pdf = [](const std::string& pdf) { return subset_embedded_fonts(pdf); },
  });
  return table.add({"render_document", commands::Runs::Background,
                    [counter, services](const Arguments& arguments) -> Outcome {
                      auto request = decode(arguments);
                      if (!request) return fail(request.error());
                      auto bytes = render_document(std::move(*request), *services, *counter);
                      if (!bytes) return fail(bytes.error());
                      return commands::Bytes{std::move(*bytes)};
                    }});
}

}  // namespace zv::docrender
