/*
 * Keeps the whole Backups section, markup and script together, as one constant text and hands it
 * out as a string. In the page, the script asks the window's bridge for backup_status and draws
 * the reply as a state line and a list with a Restore button for each backup. A new backup and a
 * confirmed restore take the same path, run: it disables the "Back up now" button, passes a
 * channel for progress, shows the result or the error, and then asks for the status again. Without
 * window.zentavo the script says so and stops before it attaches a listener.
 */
#include "backup_panel.hpp"

namespace zv::demo {

namespace {

constexpr const char* panel = R"html(
<section class="command" id="backups" aria-labelledby="backups-title">
<h2 id="backups-title" style="font-family:inherit">Backups</h2>
<p id="backups-state">Asking the Zentavo window about the backups of these books…</p>
<button id="backup-now" type="button">Back up now</button>
<progress id="backup-progress" hidden></progress>
<ul id="backup-list"></ul>
<div id="restore-confirm" role="alertdialog" aria-labelledby="restore-question" hidden>
<p id="restore-question"></p>
<button id="restore-yes" type="button">Put back these books</button>
<button id="restore-no" type="button">Keep the books as they are</button>
</div>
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
  const ask = document.getElementById("restore-confirm");
  const question = document.getElementById("restore-question");
  const yes = document.getElementById("restore-yes");
  const no = document.getElementById("restore-no");
  // A time as the shop's own clock shows it, from the reply's seconds.
  const when = (seconds) => new Date(seconds * 1000).toLocaleString(undefined,
    {weekday: "long", day: "numeric", month: "long", year: "numeric", hour: "2-digit", minute: "2-digit"});
  const count = (n, one, many) => n + " " + (n === 1 ? one : many);
  const size = (bytes) => bytes < 1048576 ? (bytes / 1024).toFixed(1) + " KB" : (bytes / 1048576).toFixed(1) + " MB";
  const show = (status) => {
    const words = ["Backups go to " + status.folder + "."];
    words.push(status.lastGood ? "The last good one is of " + when(status.lastGood.madeAt) + "." : "There is no backup yet.");
    if (status.nextDue) words.push("The next one is due " + when(status.nextDue) + ".");
    if (status.working) words.push("Zentavo is " + status.working + " now.");
    state.className = status.problem ? "error" : "";
    state.textContent = words.join(" ") + (status.problem ? " " + status.problem : "");
    list.replaceChildren();
    for (const entry of status.backups) {
      const item = document.createElement("li");
      item.dataset.file = entry.file;
      const check = entry.restoreCheck
        ? (entry.restoreCheck.ok ? ", restored as a check on " + when(entry.restoreCheck.at) : ", its check failed: " + entry.restoreCheck.message)
        : "";
      const button = document.createElement("button");
      button.textContent = "Restore";
      button.addEventListener("click", () => restore(entry));
      item.append(when(entry.madeAt) + " — " + size(entry.size) + ", " + count(entry.rows, "row", "rows") + check + " ", button);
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
  now.addEventListener("click", () => run("backup_now", {}, (entry) => "Backed up " + count(entry.rows, "row", "rows") + " (" + size(entry.size) + ")."));
  // The window shows no dialogs of the page's own (confirm answers no): the
  // question is asked here, in the page.
  let chosen = null;
  const restore = (entry) => {
    chosen = entry;
    question.textContent = "Put back the books of " + when(entry.madeAt) + "? What was recorded since then is kept aside, not in the books.";
    ask.hidden = false;
    no.focus();
  };
  const answer = (put_back) => {
    ask.hidden = true;
    const entry = chosen;
    chosen = null;
    if (put_back && entry)
      run("restore_backup", {file: entry.file}, (e) => "The books of " + when(e.madeAt) + " are back.");
  };
  yes.addEventListener("click", () => answer(true));
  no.addEventListener("click", () => answer(false));
  ask.addEventListener("keydown", (event) => { if (event.key === "Escape") answer(false); });
  refresh();
})();
</script>
</section>
)html";

}  // namespace

// Each call builds a new string from the constant, so a caller may change or append to its copy.
// The script finds its elements by fixed ids, so a page can hold this section only once.
std::string backup_panel() { return panel; }

}  // namespace zv::demo
