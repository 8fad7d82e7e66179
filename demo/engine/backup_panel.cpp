/*
 * Supplies a self-contained piece of HTML, with its own script, that shows and drives the backups
 * of the books. The script works through the bridge object window.zentavo: it asks for
 * backup_status, draws the answer, and sends backup_now or restore_backup when a button is
 * pressed. Each of those commands gets a fresh channel for progress messages, and the status is
 * asked for again when it ends, whether it succeeded or failed. Without the bridge the panel says
 * so and disables its button.
 */
#include "backup_panel.hpp"

namespace zv::demo {

namespace {

// The html delimiter lets the script contain a parenthesis followed by a quote without ending the
// literal. Element ids are looked up by the script, so markup and script must change together.
// Text from the bridge is put in through textContent or append, so it is shown as text and not
// read as markup. Sizes switch units at 1048576 bytes: 1536 shows as 1.5 KB and 1572864 as 1.5 MB.
// The restore function is defined after show, which works because only a later click calls it.
constexpr const char* panel = R"html(
<section class="command" id="backups" aria-labelledby="backups-title">
<h2 id="backups-title" style="font-family:inherit">Backups</h2>
<p id="backups-state">Asking the Zentavo window about the backups of these books…</p>
<button id="backup-now" type="button">Back up now</button>
<progress id="backup-progress" hidden></progress>
<ul id="backup-list"></ul>
<pre id="backup-reply" aria-live="polite"></pre>
<script>
"use strict";
(() => {
  const bridge = window.zentavo;
  const state = document.getElementById("backups-state");
  const list = document.getElementById("backup-list");
  const reply = document.getElementById("backup-reply");
  const now = document.getElementById("backup-now");
  const bar = document.getElementById("backup-progress");
  if (!bridge) {
    state.textContent = "This page is not inside the Zentavo window, so it has no backups.";
    now.disabled = true;
    return;
  }
  const size = (bytes) => bytes < 1048576 ? (bytes / 1024).toFixed(1) + " KB" : (bytes / 1048576).toFixed(1) + " MB";
  const show = (status) => {
    const words = ["Backups go to " + status.folder + "."];
    words.push(status.lastGood ? "The last good one is of " + status.lastGood.date + "." : "There is no backup yet.");
    if (status.nextDueDate) words.push("The next one is due " + status.nextDueDate + ".");
    if (status.working) words.push("Zentavo is " + status.working + " now.");
    state.className = status.problem ? "error" : "";
    state.textContent = words.join(" ") + (status.problem ? " " + status.problem : "");
    list.replaceChildren();
    for (const entry of status.backups) {
      const item = document.createElement("li");
      item.dataset.file = entry.file;
      const check = entry.restoreCheck
        ? (entry.restoreCheck.ok ? ", restored as a check on " + entry.restoreCheck.date : ", its check failed: " + entry.restoreCheck.message)
        : "";
      const button = document.createElement("button");
      button.textContent = "Restore";
      button.addEventListener("click", () => restore(entry));
      item.append(entry.date + " — " + size(entry.size) + ", " + entry.rows + " rows" + check + " ", button);
      list.append(item);
    }
  };
  const refresh = () => bridge.invoke("backup_status", {}).then(show, (message) => {
    state.className = "error";
    state.textContent = String(message);
  });
  const progress = () => {
    const channel = new bridge.Channel();
    bar.hidden = false;
    bar.removeAttribute("value");
    channel.onmessage = (m) => { reply.className = ""; reply.textContent = m.step + ": " + size(m.bytes); };
    return channel;
  };
  const run = async (name, args, done) => {
    now.disabled = true;
    try {
      const entry = await bridge.invoke(name, {...args, onEvent: progress()});
      reply.className = "";
      reply.textContent = done(entry);
    } catch (message) {
      reply.className = "error";
      reply.textContent = String(message);
    }
    bar.hidden = true;
    now.disabled = false;
    refresh();
  };
  now.addEventListener("click", () => run("backup_now", {}, (entry) => "Backed up " + entry.rows + " rows (" + size(entry.size) + ")."));
  const restore = (entry) => {
    if (!confirm("Put back the books of " + entry.date + "? What was recorded since then is kept aside, not in the books.")) return;
    run("restore_backup", {file: entry.file}, (e) => "The books of " + e.date + " are back.");
  };
  refresh();
})();
</script>
</section>
)html";

}  // namespace

// Returns a new string on each call; the text is fixed, as the live state is fetched by the script
// in the page.
std::string backup_panel() { return panel; }

}  // namespace zv::demo
