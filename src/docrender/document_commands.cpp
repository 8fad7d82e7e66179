#include "docrender/document_commands.hpp"

#include <memory>

#include "docrender/document_folder.hpp"
#include "docrender/draw_document.hpp"
#include "docrender/pdf_fonts.hpp"
#include "docrender/render_document.hpp"
#include "platform/shell/link_opener.hpp"

namespace zv::docrender {

using commands::Arguments;
using commands::Outcome;

namespace {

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

Status add_document_commands(commands::CommandTable& table, shell::AppHandle app) {
  // One counter for the process: the first request is number 1.
  auto counter = std::make_shared<RenderCounter>();
  auto services = std::make_shared<RenderServices>(RenderServices{
      .document_folder = [] { return document_folder(); },
      .draw = [app](const DrawJob& job) { return draw_document(app, job); },
      .open_file = [](const std::filesystem::path& file) { return shell::open_path(file); },
      .compact_pdf = [](const std::string& pdf) { return subset_embedded_fonts(pdf); },
  });
  return table.add({"render_document", commands::Runs::Background,
                    [counter, services](const Arguments& arguments) -> Outcome {
                      auto request = decode(arguments);
                      if (!request) return fail(request.error());
                      auto bytes = render_document(*request, *services, *counter);
                      if (!bytes) return fail(bytes.error());
                      return commands::Bytes{std::move(*bytes)};
                    }});
}

}  // namespace zv::docrender
