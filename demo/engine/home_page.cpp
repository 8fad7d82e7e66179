/*
 * Builds the page as one string from fixed markup, two escaped status lines, the panels, the
 * caller's section and a console script. In the browser the script draws a box for each command in
 * its table, with the arguments as editable JSON. A click parses that text, hands it to the bridge
 * object on window and shows the reply, a link when the reply is an ArrayBuffer, or the error. The
 * import, backup and restore calls also get a channel, whose events are appended while the call
 * runs and are replaced by the final reply. Without the bridge the buttons stay disabled.
 */
#include "home_page.hpp"

#include "backup_panel.hpp"
#include "printer_panel.hpp"

namespace zv::demo {

// Works on single bytes, which keeps UTF-8 intact because the four replaced characters are ASCII
// and never occur inside a longer sequence. Escape a text once only: a second pass would turn the
// ampersand of each entity into another entity, and the reader would see the code instead of the
// character.
std::string html_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      // A single quote passes unchanged, so the result fits element text and double-quoted
      // attributes, not single-quoted ones.
      default: out += c;
    }
  }
  return out;
}

namespace {

// Ends with the body element still open; home_page() closes it. The command and error classes
// styled here are also used by the printer panel and the console, so renaming one means changing
// those too.
constexpr const char* head = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Zentavo demo engine</title>
<style>
  :root { color-scheme: light dark; font-family: system-ui, sans-serif; }
  body { margin: 2rem auto; max-width: 60rem; padding: 0 1rem; line-height: 1.4; }
  h1 { font-size: 1.5rem; margin-bottom: .25rem; }
  .lead { margin-top: 0; opacity: .8; }
  .command { border: 1px solid #8886; border-radius: 8px; padding: .75rem 1rem; margin: .75rem 0; }
  .command h2 { font-size: 1rem; margin: 0 0 .5rem; font-family: ui-monospace, monospace; }
  textarea { width: 100%; box-sizing: border-box; font-family: ui-monospace, monospace; min-height: 2.5rem; }
  pre:empty { display: none; }
  pre { white-space: pre-wrap; word-break: break-word; background: #8882; padding: .5rem; border-radius: 6px; margin: .5rem 0 0; }
  .error { color: #c0392b; }
  button { margin-top: .4rem; }
</style></head><body>
<h1>Zentavo demo engine</h1>
)html";

// Each command with arguments a person can edit before calling it.
constexpr const char* console = R"html(
<h2 style="font-size:1.2rem;margin-top:2rem">Commands of the Zentavo window</h2>
<p class="lead" id="bridge-state">Looking for the Zentavo window…</p>
<div id="commands"></div>
<script>
"use strict";
const commands = [
  ["desktop_mode", {}],
  ["choose_mode", {mode: "local"}],
  ["check_for_updates", {}],
  ["list_printers", {}],
  ["print_raw", {printer: null, data: [27, 64, 72, 101, 108, 108, 111, 10, 29, 86, 0], jobName: "Test receipt"}],
  ["render_document", {html: "<h1>Bill 1</h1><p>Tea × 2 — ₹40</p>", action: "pdf", name: "Bill 1"}],
  ["tally_detect", {port: 9000}],
  ["tally_import", {code: "demo", map: {company: "Sharma General Store"}, server: location.origin + "/api", port: 9000, history: true}],
  ["tally_import_cancel", {}],
  ["tally_sync_start", {token: "", server: location.origin + "/api", port: 9000}],
  ["tally_sync_status", {}],
  ["tally_sync_stop", {}],
  ["backup_status", {}],
  ["backup_now", {}],
  ["backup_set_folder", {folder: "/media/usb"}],
  ["restore_backup", {file: ""}],
];
const bridge = window.zentavo;
document.getElementById("bridge-state").textContent = bridge
  ? "Calls go to the Zentavo window this page is shown in."
  : "This page is not inside the Zentavo window, so the commands cannot be called.";
const list = document.getElementById("commands");
for (const [name, args] of commands) {
  const box = document.createElement("div");
  box.className = "command";
  const title = document.createElement("h2");
  title.textContent = name;
  const input = document.createElement("textarea");
  input.value = JSON.stringify(args);
  input.setAttribute("aria-label", "arguments of " + name);
  const run = document.createElement("button");
  run.textContent = "Call " + name;
  run.disabled = !bridge;
  const out = document.createElement("pre");
  out.setAttribute("aria-live", "polite");
  run.addEventListener("click", async () => {
    out.className = "";
    out.textContent = "…";
    let parsed;
    try { parsed = JSON.parse(input.value || "{}"); }
    catch (e) { out.className = "error"; out.textContent = "The arguments are not JSON: " + e.message; return; }
    if (name === "tally_import" || name === "backup_now" || name === "restore_backup") {
      const channel = new bridge.Channel();
      channel.onmessage = (m) => { out.textContent += "\nevent: " + JSON.stringify(m); };
      parsed.onEvent = channel;
    }
    try {
      const reply = await bridge.invoke(name, parsed);
      if (reply instanceof ArrayBuffer) {
        const url = URL.createObjectURL(new Blob([reply], {type: "application/pdf"}));
        out.innerHTML = "";
        out.append("A reply of " + reply.byteLength + " bytes. ");
        const link = document.createElement("a");
        link.href = url; link.textContent = "Open it"; link.target = "_blank";
        out.append(link);
      } else {
        out.textContent = JSON.stringify(reply, null, 2);
      }
    } catch (message) {
      out.className = "error";
      out.textContent = String(message);
    }
  });
  box.append(title, input, run, out);
  list.append(box);
}
</script>
)html";

}  // namespace

std::string home_page(const std::string& engine_line, const std::string& books_line,
                      const std::string& sections) {
  // The first piece is made a std::string because two character pointers cannot be joined with +.
  // The console comes after the sections and carries its own elements before its script, which
  // looks them up by id as soon as it is parsed.
  return std::string(head) + "<p class=\"lead\" id=\"engine\">" + html_escape(engine_line) +
         "</p>\n<p id=\"books\">" + html_escape(books_line) + "</p>\n" + printer_panel() + backup_panel() + sections + console +
         "</body></html>\n";
}

}  // namespace zv::demo
