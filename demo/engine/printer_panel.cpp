/*
 * Holds a fixed piece of HTML whose script fills in the printers once the browser runs it. The
 * script asks the window's bridge for the list, adds a line and a button for each printer, and on
 * a click sends the receipt bytes to that printer by name; without the bridge it only says so and
 * stops. Names and messages are inserted as text, not as HTML, so they need no escaping.
 */
#include "printer_panel.hpp"

namespace zv::demo {

namespace {

// Its own section and script, so it stays apart from the command console.
constexpr const char* panel = R"html(
<section class="command" id="printers" aria-labelledby="printers-title">
<h2 id="printers-title" style="font-family:inherit">Printers</h2>
<p id="printers-state">Asking the Zentavo window for this computer's printers…</p>
<ul id="printer-list"></ul>
<pre id="printer-reply" aria-live="polite"></pre>
<script>
"use strict";
(() => {
  const bridge = window.zentavo;
  const state = document.getElementById("printers-state");
  const list = document.getElementById("printer-list");
  const reply = document.getElementById("printer-reply");
  if (!bridge) {
    state.textContent = "This page is not inside the Zentavo window, so it cannot see the printers.";
    return;
  }
  // ESC @ (reset), the text, three line feeds and GS V 66 0 (feed and cut):
  // the command language of the common receipt printers.
  const text = "Zentavo test receipt\nTea x 2        40.00\nTotal          40.00\n";
  const receipt = [27, 64, ...new TextEncoder().encode(text), 10, 10, 10, 29, 86, 66, 0];
  const print = async (printer) => {
    reply.className = "";
    reply.textContent = "Printing a test receipt on " + printer + "…";
    try {
      await bridge.invoke("print_raw", {printer, data: receipt, jobName: "Zentavo test receipt"});
      reply.textContent = "Printed a test receipt on " + printer + ".";
    } catch (message) {
      reply.className = "error";
      reply.textContent = String(message);
    }
  };
  bridge.invoke("list_printers", {}).then((printers) => {
    state.textContent = printers.length === 0
      ? "This computer has no printers."
      : "The printers of this computer:";
    for (const printer of printers) {
      const item = document.createElement("li");
      item.dataset.printer = printer.name;
      const words = [printer.label];
      if (printer.label !== printer.name) words.push("(" + printer.name + ")");
      if (printer.is_default) words.push("— default");
      words.push("— " + printer.state);
      const button = document.createElement("button");
      button.textContent = "Print a test receipt";
      button.addEventListener("click", () => print(printer.name));
      item.append(words.join(" ") + " ", button);
      list.append(item);
    }
  }, (message) => {
    state.className = "error";
    state.textContent = String(message);
  });
})();
</script>
</section>
)html";

}  // namespace

// The script keeps its names inside a function because the console on the same page declares
// bridge and list at the top level, and a second such declaration would stop a whole script from
// running. Its elements are found by id, so the panel belongs on a page once.
std::string printer_panel() { return panel; }

}  // namespace zv::demo
