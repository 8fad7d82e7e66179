// Node's URL parser on the same inputs as url_parse_bench, measured the same
// way: new URL(input, base) and its href, repeated for at least `seconds`,
// after half a second of warm-up that lets the JIT settle. Prints URLs per second.
//   node node_url_bench.js inputs.json seconds
"use strict";
const fs = require("fs");
const [file, seconds] = [process.argv[2], Number(process.argv[3] || "0.4")];
// [[input, base or null], ...]; each base is parsed once, as ours are.
const inputs = JSON.parse(fs.readFileSync(file, "utf8")).map(([text, base]) => [
  text, base === null ? undefined : new URL(base)]);

const pass = () => {
  let sink = 0;
  for (const [text, base] of inputs) {
    try {
      sink += new URL(text, base).href.length;
    } catch (e) {
      sink += 1;
    }
  }
  return sink;
};

const warmUntil = performance.now() + 500;
while (performance.now() < warmUntil) pass();
let parsed = 0, sink = 0;
const start = performance.now();
let elapsed = 0;
do {
  sink += pass();
  parsed += inputs.length;
  elapsed = (performance.now() - start) / 1000;
} while (elapsed < seconds);
if (sink === 0) console.error("");
console.log(String(parsed / elapsed));
