// The calls the page-side replay makes, each as a page would make it
// through window.zentavo (or, where said, around it through the transport),
// and what the page's caller must get back from zentavo.exe under the
// end-to-end test (cloud mode, the WebView2 double, a connector stand-in
// beside the program that reports three events, no printer named "Missing
// printer"). `expect` is one of {value}, {type}, {bytes} (Base64) or
// {error}, with {channel} for a call whose channel must deliver its
// messages; `pdf` is what the double's PrintToPdf writes for the call (Base64),
// `html` the document the drawing window must be served.
"use strict";

const maxDocumentBytes = 12582912;  // bridge.js's and the program's limit
const tooLarge = "That document is too large to print here.";
const noBackups = "Zentavo keeps no books on this computer, so it makes no backups here.";

// A bill with everything a JSON string escapes and more: quotes,
// backslashes, control characters, a NUL, letters beyond ASCII (Devanagari,
// the rupee sign, a letter outside the BMP), "<" and U+2028.
const bill =
  "<!doctype html><meta charset=utf-8><title>Bill 12 \"Asha\" \\ Stores</title>" +
  "<p>\u0928\u092e\u0938\u094d\u0924\u0947 \u20b9 1,200.00 \u2014 \"Asha Stores\" C:\\bills\\12</p>" +
  "<pre>\t\r\n\u0001\u001f\u007f\u0000after the NUL \ud83e\uddfe \u2028 </pre>";

// Exactly the limit in UTF-8 bytes, the same characters over and over.
function documentOfBytes(bytes) {
  const unit = "<p>\"q\" \\ \t\u20b9 \u0928 \u0000</p>\n";
  const unitBytes = Buffer.byteLength(unit, "utf8");
  const head = "<!doctype html><title>Stock list</title>";
  let text = head + unit.repeat(Math.floor((bytes - Buffer.byteLength(head)) / unitBytes));
  return text + "x".repeat(bytes - Buffer.byteLength(text, "utf8"));
}

// The bytes the double's PrintToPdf writes for a case, Base64.
const pdf = (label) => Buffer.from("%PDF-1.7\n% " + label + " \u20b9 \u0000\u00ff\n%%EOF\n", "utf8").toString("base64");

const largest = documentOfBytes(maxDocumentBytes);

const calls = [
  { name: "desktop_mode", make: () => ({ command: "desktop_mode" }), expect: { value: { mode: null, localAvailable: false } } },
  { name: "window_title", make: () => ({ command: "window_title" }), expect: { value: "Zentavo" } },
  { name: "window_is_minimized", make: () => ({ command: "window_is_minimized" }), expect: { value: false } },
  { name: "app_name", make: () => ({ command: "app_name" }), expect: { value: "Zentavo" } },
  { name: "choose_mode with a mode that is no text", make: () => ({ command: "choose_mode", args: { mode: 7 } }),
    expect: { error: "The command choose_mode needs the argument \"mode\" as text." } },
  { name: "tally_detect where nothing listens", make: () => ({ command: "tally_detect", args: { port: 9 } }),
    expect: { value: { ok: false, reason: "tally-not-running", port: 9 } } },
  { name: "tally_import with a channel", make: (page) => {
      const channel = new page.zentavo.Channel();
      return { command: "tally_import",
               args: { onEvent: channel, code: "AB12-CD", map: { "1": "Asha Stores" }, server: "https://books.example.com/" },
               channels: [channel] };
    }, expect: { value: null, channel: { count: 4, last_event: "exit" } } },
  { name: "tally_import_cancel after the import ended", make: () => ({ command: "tally_import_cancel" }), expect: { value: false } },
  { name: "tally_sync_status", make: () => ({ command: "tally_sync_status" }),
    expect: { value: { running: false, configured: false, server: null, port: null, lastEvent: null, recent: [] } } },
  { name: "tally_sync_stop when none runs", make: () => ({ command: "tally_sync_stop" }), expect: { value: false } },
  { name: "tally_sync_start without a key", make: () => ({ command: "tally_sync_start", args: { server: "https://books.example.com/" } }),
    expect: { error: "The command tally_sync_start needs the argument \"token\" as text." } },
  { name: "backup_status", make: () => ({ command: "backup_status" }), expect: { error: noBackups } },
  { name: "backup_now", make: () => ({ command: "backup_now" }), expect: { error: noBackups } },
  { name: "backup_set_folder", make: () => ({ command: "backup_set_folder", args: { folder: "C:\\Backups \"shop\"" } }),
    expect: { error: noBackups } },
  { name: "restore_backup", make: () => ({ command: "restore_backup", args: { file: "C:\\Backups\\books.zvb" } }),
    expect: { error: noBackups } },
  { name: "list_printers", make: () => ({ command: "list_printers" }), expect: { type: "array" } },
  { name: "print_raw to a missing printer", make: () => ({ command: "print_raw",
      args: { data: [27, 64, 0, 255], jobName: "Bill \"12\"", printer: "Missing printer" } }),
    expect: { error: "No printer called \"Missing printer\" is installed on this computer." } },
  { name: "print_pdf", make: () => ({ command: "print_pdf", args: { data: [37, 80, 68, 70, 45], jobName: "Bill 12" } }),
    expect: { error: "Direct PDF printing is not available on this computer." } },
  { name: "render_document of a bill with a NUL and letters beyond ASCII", html: bill, pdf: pdf("bill"),
    make: () => ({ command: "render_document", args: { html: bill, action: "pdf", name: "Bill 12 \u20b9" } }),
    expect: { bytes: pdf("bill") } },
  { name: "render_document of the largest document", html: largest, pdf: pdf("largest"),
    make: () => ({ command: "render_document", args: { html: largest, action: "pdf" } }),
    expect: { bytes: pdf("largest") } },
  { name: "render_document one byte over the limit (refused by the bridge)",
    make: () => ({ command: "render_document", args: { html: largest + "x", action: "pdf" } }),
    expect: { error: tooLarge } },
  { name: "render_document over the limit around the bridge (refused by the program)",
    // A page that posts through the transport itself, the document as a
    // JSON string: the program's own limit answers it.
    make: () => ({ fetch: { url: "zentavo-ipc://localhost/render_document",
                            body: JSON.stringify({ html: "x".repeat(maxDocumentBytes + 1), action: "pdf" }) } }),
    expect: { value: { status: 400, body: JSON.stringify(tooLarge) } } },
  { name: "an unknown command", make: () => ({ command: "no_such_command" }),
    expect: { error: "Zentavo has no command named \"no_such_command\"." } },
];

module.exports = { calls };
