// The page's side of the shell's commands on WebView2, injected into every
// frame before the bridge script (bridge.js): fetch() to the commands' address
// is carried as a web message ("<id>\n<command>\n<arguments>", one string),
// and the shell's JSON reply ({"zentavoReply": id, "status", "type", "body" |
// "base64"}) becomes the Response the bridge reads. Every other fetch goes to
// the browser as before. The reply listener only takes replies to calls this
// document made (ids start from a random prefix).
(() => {
  "use strict";
  const webview = window.chrome && window.chrome.webview;
  if (!webview || window.__zentavoTransport) return;
  Object.defineProperty(window, "__zentavoTransport", { value: true });
  const endpoint = "zentavo-ipc://localhost/";
  const pending = new Map();
  const prefix = Math.floor(Math.random() * 0x1fffff) * 0x100000000;
  let next = 1;
  const toBytes = (text) => {
    const raw = atob(text);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes.buffer;
  };
  webview.addEventListener("message", (event) => {
    const reply = event.data;
    if (!reply || typeof reply !== "object" || typeof reply.zentavoReply !== "string") return;
    const resolve = pending.get(reply.zentavoReply);
    if (!resolve) return;
    pending.delete(reply.zentavoReply);
    const body = typeof reply.base64 === "string" ? toBytes(reply.base64) : reply.body;
    resolve(new Response(body, { status: reply.status,
                                 headers: { "Content-Type": reply.type || "application/json" } }));
  });
  const browserFetch = window.fetch;
  window.fetch = function (input, init) {
    if (typeof input !== "string" || !input.startsWith(endpoint))
      return browserFetch.apply(this, arguments);
    const id = String(prefix + next++);
    return new Promise((resolve) => {
      pending.set(id, resolve);
      webview.postMessage(id + "\n" + input.slice(endpoint.length) + "\n" +
                          String((init && init.body) || ""));
    });
  };
})();
