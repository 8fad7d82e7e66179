// Zentavo page guard. Injected into every page of the main
// window's top-level frame before the page's own scripts. When the hosting
// network (Cloudflare) or the reverse proxy (nginx) answers with its own error
// page instead of the application, the page is replaced by a calm
// reconnecting screen that reloads once after 8 seconds. It keeps no state
// across pages: every load, each reload included, is checked afresh.
// The same screen is drawn on the program's own reconnecting page, which the
// window shows when the server could not be reached at all; there the retry
// loads the address that failed.
(function () {
  "use strict";

  function isInfrastructureErrorPage() {
    if (document.getElementById("cf-error-details")) return true;
    // A three-digit number beginning with 5, as a whole word, in the title...
    if (!/\b5\d\d\b/.test(document.title || "")) return false;
    // ...and the network's name, or the proxy's bare error page, in the markup.
    var markup = document.documentElement ? document.documentElement.outerHTML : "";
    return /cloudflare/i.test(markup) || /<center>\s*nginx/i.test(markup);
  }

  // The program's own reconnecting page (served under its own scheme, never
  // a web address) and the address it is to load again: only a web address.
  function addressToRetry() {
    if (/^https?:$/.test(location.protocol) || location.pathname !== "/reconnecting.html") return null;
    var to = new URLSearchParams(location.search).get("to");
    return to && /^https?:\/\//i.test(to) ? to : null;
  }

  var screen =
    '<head><meta charset="utf-8"><meta name="color-scheme" content="light dark">' +
    "<title>Zentavo \u2014 reconnecting</title><style>" +
    "body{margin:0;min-height:100vh;display:grid;place-items:center;background:#f7f7f5;" +
    "color:#16181d;font-weight:500;font-size:15px;line-height:1.5;" +
    'font-family:-apple-system,"Segoe UI",system-ui,sans-serif}' +
    ".card{max-width:24rem;padding:1.5rem;border:1px solid #e8e8e3;border-radius:10px;" +
    "background:#fff;text-align:center}" +
    "h1{margin:0 0 .4rem;font-size:1.1rem;font-weight:800}" +
    "p{margin:0;color:#5b5f68;font-size:.9rem}" +
    "button{margin-top:1rem;padding:.35rem .95rem;border:0;border-radius:6px;background:#1559ea;" +
    "color:#fff;font-weight:600;font-size:.86rem;font-family:system-ui;cursor:pointer}" +
    "@media (prefers-color-scheme:dark){body{background:#15171c;color:#eef0f4}" +
    ".card{background:#1e2128;border-color:#2e323b}p{color:#a9afba}}" +
    "</style></head><body><div class=\"card\" role=\"status\">" +
    "<h1>Reconnecting to Zentavo\u2026</h1>" +
    "<p>The server did not answer just now. Nothing you saved is lost. " +
    "Trying again every few seconds.</p>" +
    '<button type="button">Try now</button></div></body>';

  function takeOver(retry) {
    document.title = "Zentavo \u2014 reconnecting";
    document.documentElement.innerHTML = screen;
    var button = document.querySelector("button");
    if (button) button.addEventListener("click", retry);
    setTimeout(retry, 8000);
  }

  function check() {
    var to = addressToRetry();
    if (to) {
      // When the server still cannot be reached, the window comes back to
      // this page, which schedules the next try. Loading the screen again
      // (F5) is a try at once, as "Try now" is.
      var retry = function () { location.replace(to); };
      var load = performance.getEntriesByType("navigation")[0];
      if (load && load.type === "reload") {
        retry();
        return;
      }
      takeOver(retry);
    } else if (isInfrastructureErrorPage()) {
      takeOver(function () { location.reload(); });
    }
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", check, { once: true });
  } else {
    check();
  }
})();
