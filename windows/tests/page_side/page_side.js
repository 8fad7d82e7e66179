#!/usr/bin/env node
// The page's side of the Windows end-to-end tests: the real bridge script
// (src/commands/bridge.js) and the real Windows transport script
// (src/platform/shell/web_message_transport_windows.js) run here, in a page
// of their own with a stand-in for window.chrome.webview, as the runtime
// injects them (the transport first). What they post for each call of
// calls.js is recorded; the end-to-end test replays exactly those messages
// through the WebView2 double into zentavo.exe and keeps what the program
// sent back to the page; that goes back through the same scripts here, and
// what the page's caller gets is checked against the case.
//
//   node page_side.js record <bridge.js> <transport.js> <calls.json>
//       At build time: the messages, one per call, for the test.
//   node page_side.js check <bridge.js> <transport.js> <calls.json> <answers.json>
//       After the test: the same calls again (the same messages, or the
//       recording is stale), then the program's answers delivered to the
//       page in the order the program sent them.
//
// What this stand-in cannot show: the browser's own JSON conversion of a
// posted value and its structured clone, its event loop's order between
// web messages and scripts run by the host, and any page other than these
// scripts. Per WebView2's documentation the stand-in delivers a message the
// host posts with PostWebMessageAsJson as a MessageEvent whose data is "the
// webMessage string parameter parsed as a JSON string into a JavaScript
// object" (WebView2.idl), and runs the host's ExecuteScript text as a script
// of the page.
"use strict";

const fs = require("fs");
const path = require("path");
const vm = require("vm");
const { calls } = require("./calls.js");

// A page: its global object, the stand-in web view and what it posted.
function makePage(bridgeText, transportText) {
  const posted = [];
  const listeners = [];
  const webview = {
    postMessage(message) {
      // The transport posts strings only; anything else would be a change
      // of the contract with the shell.
      if (typeof message !== "string") throw new TypeError("the transport posted a " + typeof message);
      posted.push(message);
    },
    addEventListener(type, listener) {
      if (type === "message") listeners.push(listener);
    },
    removeEventListener() {},
  };
  const page = {
    chrome: { webview },
    Blob, Response, Headers, atob, btoa, TextEncoder, TextDecoder,
    setTimeout, clearTimeout, console,
    // The browser's own fetch: no network here.
    fetch: () => Promise.reject(new TypeError("no network in the page stand-in")),
  };
  page.window = page;
  const context = vm.createContext(page);
  // The same ids every run: the check's calls must post what the recording
  // holds, and the program's answers name those ids.
  vm.runInContext(
    "(() => { let seed = 0x2545F491; Math.random = () => {" +
      " seed ^= seed << 13; seed >>>= 0; seed ^= seed >>> 17; seed ^= seed << 5; seed >>>= 0;" +
      " return seed / 0x100000000; }; })();",
    context);
  vm.runInContext(transportText, context, { filename: "web_message_transport_windows.js" });
  vm.runInContext(bridgeText, context, { filename: "bridge.js" });
  const deliver = (json) => {
    const event = { data: JSON.parse(json), source: webview };
    for (const listener of listeners) listener.call(webview, event);
  };
  const run = (script) => vm.runInContext(script, context);
  return { page, posted, deliver, run };
}

// Starts each call of the table in the page; the outcome of each, later.
function startCalls(page) {
  return calls.map((c) => {
    const before = page.posted.length;
    const made = c.make(page.page);
    const started = { case: c, channels: made.channels || [], messages: [] };
    for (const channel of started.channels) {
      channel.onmessage = (message) => started.messages.push(message);
    }
    // A call around the bridge: the transport's fetch, read as the bridge
    // would read its response.
    const outcome = made.fetch
      ? page.page.fetch(made.fetch.url, { method: "POST", body: made.fetch.body })
          .then(async (response) => ({ status: response.status, body: await response.text() }))
      : page.page.zentavo.invoke(made.command, made.args);
    started.outcome = outcome.then((value) => ({ value }), (error) => ({ error }));
    started.posted = page.posted.slice(before);
    return started;
  });
}

function utf8Bytes(text) {
  return Buffer.byteLength(text, "utf8");
}

function record(bridgeText, transportText, out) {
  const page = makePage(bridgeText, transportText);
  const started = startCalls(page);
  const recorded = started.map((s) => {
    if (s.posted.length > 1) throw new Error(s.case.name + ": more than one message for one call");
    const entry = { name: s.case.name, expect: s.case.expect };
    if (s.posted.length === 1) entry.message = s.posted[0];
    if (s.case.pdf !== undefined) entry.pdf = s.case.pdf;
    if (s.case.html !== undefined) {
      entry.html_bytes = utf8Bytes(s.case.html);
      if (entry.html_bytes <= 65536) entry.html = s.case.html;
    }
    if (s.case.from_frame) entry.from_frame = s.case.from_frame;
    return entry;
  });
  fs.mkdirSync(path.dirname(out), { recursive: true });
  const temporary = out + ".part";
  fs.writeFileSync(temporary, JSON.stringify({ calls: recorded }));
  fs.renameSync(temporary, out);
}

function same(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

async function check(bridgeText, transportText, recordedFile, answersFile) {
  const recorded = JSON.parse(fs.readFileSync(recordedFile, "utf8")).calls;
  const answers = JSON.parse(fs.readFileSync(answersFile, "utf8"));
  const page = makePage(bridgeText, transportText);
  const started = startCalls(page);
  const failures = [];
  started.forEach((s, i) => {
    const now = s.posted.length === 1 ? s.posted[0] : undefined;
    if (!recorded[i] || recorded[i].name !== s.case.name || recorded[i].message !== now)
      failures.push(s.case.name + ": the scripts post something other than the recording (rebuild)");
  });
  // What the program sent to the page, in its order.
  for (const sent of answers.to_page) {
    if (sent.json !== undefined) page.deliver(sent.json);
    else if (sent.script !== undefined) page.run(sent.script);
  }
  // Every answer is in the page now; reading a Response's body still takes
  // the event loop a few turns. A call the program never answered is still
  // pending at the bound.
  const unanswered = Symbol("unanswered");
  let bound;
  const timeUp = new Promise((resolve) => { bound = setTimeout(() => resolve(unanswered), 30000); });
  for (const s of started) {
    const expect = s.case.expect;
    const outcome = await Promise.race([s.outcome, timeUp]);
    const name = s.case.name;
    if (outcome === unanswered) {
      failures.push(name + ": the page's call was never answered");
      continue;
    }
    if ("error" in expect || expect.type === "error") {
      if (!("error" in outcome) || typeof outcome.error !== "string" ||
          ("error" in expect && outcome.error !== expect.error))
        failures.push(name + ": expected the error " + JSON.stringify(expect.error) + ", got " + describe(outcome));
      continue;
    }
    if ("error" in outcome) {
      failures.push(name + ": failed with " + JSON.stringify(outcome.error));
      continue;
    }
    const value = outcome.value;
    if ("bytes" in expect) {
      const got = value instanceof ArrayBuffer ? Buffer.from(value).toString("base64") : undefined;
      if (got !== expect.bytes) failures.push(name + ": expected the bytes " + expect.bytes + ", got " + describe(outcome));
    } else if ("value" in expect) {
      if (!same(value, expect.value)) failures.push(name + ": expected " + JSON.stringify(expect.value) + ", got " + describe(outcome));
    } else if ("type" in expect) {
      const type = Array.isArray(value) ? "array" : value === null ? "null" : typeof value;
      if (type !== expect.type) failures.push(name + ": expected a value of type " + expect.type + ", got " + describe(outcome));
    }
    if ("channel" in expect) {
      const messages = s.messages;
      if (messages.length !== expect.channel.count)
        failures.push(name + ": the channel delivered " + messages.length + " messages, not " + expect.channel.count);
      const last = messages[messages.length - 1];
      if (!last || !same(last.event, expect.channel.last_event))
        failures.push(name + ": the channel's last message is " + JSON.stringify(last));
      for (const [i, m] of messages.slice(0, -1).entries())
        if (m.n !== i + 1) failures.push(name + ": message " + i + " out of order: " + JSON.stringify(m));
    }
  }
  clearTimeout(bound);
  if (failures.length > 0) {
    for (const f of failures) console.error("page side: " + f);
    console.error("page side: " + failures.length + " of " + started.length + " calls failed");
    return 1;
  }
  console.log("page side: all " + started.length + " calls answered as expected through bridge.js and the transport");
  return 0;
}

function describe(outcome) {
  if ("error" in outcome) return "the error " + JSON.stringify(outcome.error);
  const value = outcome.value;
  if (value instanceof ArrayBuffer) return "bytes " + Buffer.from(value).toString("base64").slice(0, 80);
  const text = JSON.stringify(value);
  return text === undefined ? String(value) : text.slice(0, 200);
}

async function main(argv) {
  const [mode, bridgeFile, transportFile, recordedFile, answersFile] = argv;
  const bridgeText = fs.readFileSync(bridgeFile, "utf8");
  const transportText = fs.readFileSync(transportFile, "utf8");
  if (mode === "record" && recordedFile) return record(bridgeText, transportText, recordedFile), 0;
  if (mode === "check" && answersFile) return check(bridgeText, transportText, recordedFile, answersFile);
  console.error("usage: page_side.js record|check <bridge.js> <transport.js> <calls.json> [answers.json]");
  return 2;
}

main(process.argv.slice(2)).then((code) => { process.exitCode = code; }, (error) => {
  console.error("page side: " + (error && error.stack || error));
  process.exitCode = 1;
});
