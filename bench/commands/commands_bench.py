"""Command round trips of the real program under a private Xvfb: the time
from a page's invoke("desktop_mode") to its reply (median and 99th
percentile over many calls), and the time to pass a 12 MiB text argument to
a background command and get its reply. Timings are taken in the page
(performance.now) and reported to a loopback server. Prints figures; passes
or fails nothing."""

import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "e2e"))
from zvtest import session as sessions  # noqa: E402

PAGE = """<!doctype html><meta charset="utf-8"><title>bench</title><script>
(async () => {
  const calls = %d, bigRuns = %d;
  for (let i = 0; i < 20; i++) await window.zentavo.invoke("desktop_mode");  // warm up
  const small = [];
  const start = performance.now();
  for (let i = 0; i < calls; i++) {
    const t0 = performance.now();
    await window.zentavo.invoke("desktop_mode");
    small.push(performance.now() - t0);
  }
  const total = performance.now() - start;
  // choose_mode runs in the background; a 12 MiB word is no mode, so the
  // reply is its error naming the word (12 MiB back) and nothing restarts.
  const word = "x".repeat(12 * 1024 * 1024);
  const big = [];
  for (let i = 0; i < bigRuns; i++) {
    const t0 = performance.now();
    try { await window.zentavo.invoke("choose_mode", {mode: word}); } catch (e) {
      if (!String(e).startsWith("unknown mode x")) throw e;
    }
    big.push(performance.now() - t0);
  }
  await fetch('/report', {method: 'POST', body: JSON.stringify({small, big, total})});
})();
</script>"""


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--calls", type=int, default=1000)
    parser.add_argument("--big-runs", type=int, default=5)
    args = parser.parse_args()
    sessions.PROGRAM = args.program
    with sessions.Session("commands-bench") as session:
        server = session.server()
        server.route("/bench/", PAGE % (args.calls, args.big_runs))
        session.launch(env={"ZENTAVO_URL": server.url("/bench/")})
        report = server.wait_for_report(lambda r: "small" in r, timeout=600)
    small, big = report["small"], report["big"]
    print(f"desktop_mode round trip over {len(small)} calls: "
          f"median {statistics.median(small):.0f} ms, 99th percentile {percentile(small, 99):.0f} ms "
          f"(the page's clock ticks in whole milliseconds); "
          f"mean {report['total'] / len(small):.3f} ms from the total of {report['total']:.0f} ms")
    print(f"12 MiB text to a background command and its reply, {len(big)} runs: "
          f"median {statistics.median(big):.1f} ms (min {min(big):.1f} ms)")


if __name__ == "__main__":
    main()
