// Zentavo page guard. Injected into every page of the main
// window's top-level frame before the page's own scripts. When the hosting
// network (Cloudflare) or the reverse proxy (nginx) answers with its own error
// page instead of the application, the page is replaced by a calm
// reconnecting screen that reloads once after 8 seconds. It keeps no state
// across pages: every load, each reload included, is checked afresh.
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

  var screen =
    '<head><meta charset="utf-8"><title>Zentavo \u2014 reconnecting</title><style>' +
    "body{margin:0;min-height:100vh;display:grid;place-items:center;background:#f7f7f5;" +
    "color:#16181d;font-weight:500;font-size:15px;line-height:1.5;" +
    'font-family:-apple-system,"Segoe UI",system-ui,sans-serif}' +
    ".card{max-width:24rem;padding:1.5rem;border:1px solid #e8e8e3;border-radius:10px;" +
    "background:#fff;text-align:center}" +
    "h1{margin:0 0 .4rem;font-size:1.1rem;font-weight:800}" +
    "p{margin:0;color:#5b5f68;font-size:.9rem}" +
    "button{margin-top:1rem;padding:.35rem .95rem;border:0;border-radius:6px;background:#1559ea;" +
    "color:#fff;font-weight:600;font-size:.86rem;font-family:system-ui;cursor:pointer}" +
    "</style></head><body><div class=\"card\">" +
    "<h1>Reconnecting to Zentavo\u2026</h1>" +
    "<p>The server did not answer just now. Nothing you saved is lost. " +
    "Trying again every few seconds.</p>" +
    '<button type="button">Try now</button></div></body>';

  function takeOver() {
    document.title = "Zentavo \u2014 reconnecting";
    document.documentElement.innerHTML = screen;
    var button = document.querySelector("button");
    if (button) button.addEventListener("click", function () { location.reload(); });
    setTimeout(function () { location.reload(); }, 8000);
  }

  function check() {
    if (isInfrastructureErrorPage()) takeOver();
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", check, { once: true });
  } else {
    check();
  }
})();
