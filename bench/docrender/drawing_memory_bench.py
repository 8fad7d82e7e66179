"""The program's own memory across many drawings: the page draws the same
bill again and again through render_document; every --step drawings it
stops while the bench reads the shell process's resident and private memory
(the web processes come and go with their windows and are left out). Prints
the samples and the growth per 1,000 drawings past the warm-up (a
least-squares slope), beside the
same number of calls to a command that draws nothing (app_name), so what
drawing itself keeps stands apart from what any call keeps. Passes or fails
nothing."""

import argparse
import json
import os
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "e2e"))
from zvtest import session as sessions  # noqa: E402

BILL = ("<!doctype html><html><head><meta charset='utf-8'><title>Bill</title><style>"
        "body{font:13px sans-serif;margin:40px} td{border-bottom:1px solid #ddd;padding:4px}"
        "</style></head><body><h1>Invoice</h1><table>" +
        "".join(f"<tr><td>{i}</td><td>Item {i}</td><td>{i * 7}.00</td></tr>" for i in range(30)) +
        "</table><script>localStorage.setItem('seen', String(Date.now()));</script></body></html>")

PAGE = """<!doctype html><meta charset="utf-8"><title>memory bench</title><script>
const html = %s, rounds = %s, step = %d;
(async () => {
  for (const [kind, count] of rounds) {
    for (let i = 1; i <= count; i++) {
      try {
        if (kind === 'draw')
          await window.zentavo.invoke('render_document', {html, action: 'pdf'});
        else
          await window.zentavo.invoke('app_name', {});
      } catch (error) {
        await fetch('/report', {method: 'POST', body: JSON.stringify({error: String(error)})});
        return;
      }
      if (i %% step === 0) await fetch('/sample?' + new URLSearchParams({kind, i}));
    }
  }
  await fetch('/report', {method: 'POST', body: JSON.stringify({done: true})});
})();
</script>"""


def memory_kib(pid):
    """(resident, anonymous: the heap and the like, swapped out or not)."""
    rss = anonymous = 0
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            field, value = line.split()[:2]
            if field == "Rss:":
                rss = int(value)
            elif field in ("Anonymous:", "Swap:"):
                anonymous += int(value)
    return rss, anonymous


def growth_per_1000(samples, field):
    """Least-squares slope of one figure against drawings, KiB per 1,000."""
    if len(samples) < 2:
        return float("nan")
    xs = [row[0] for row in samples]
    ys = [row[field] for row in samples]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    var = sum((x - mx) ** 2 for x in xs)
    return 1000 * sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / var if var else float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--drawings", type=int, default=2000)
    parser.add_argument("--warm-up", type=int, default=200)
    parser.add_argument("--step", type=int, default=100)
    parser.add_argument("--bound", type=int, default=1800, help="seconds the whole run may take")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="set in the program's environment (G_SLICE=always-malloc, say)")
    args = parser.parse_args()
    sessions.PROGRAM = args.program
    rounds = [["call", args.warm_up], ["call", args.drawings],
              ["draw", args.warm_up], ["draw", args.drawings]]
    samples = {"call": [], "draw": []}
    seen = {"call": 0, "draw": 0}
    load_before = os.getloadavg()
    with sessions.Session("drawing-memory-bench") as session:
        server = session.server()
        program = None

        def sample(handler):
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(handler.path).query)
            kind, i = query["kind"][0], int(query["i"][0])
            seen[kind] += args.step
            done = seen[kind] - args.warm_up
            if done >= 0:
                rss, private = memory_kib(program.pid)
                samples[kind].append((done, rss, private))
            return ""

        server.route("/sample", sample)
        server.route("/app/", PAGE % (json.dumps(BILL).replace("</", "<\\/"), json.dumps(rounds),
                                      args.step))
        extra = dict(item.split("=", 1) for item in args.env)
        extra["ZENTAVO_URL"] = server.url("/app/")
        program = session.launch(env=extra, inspector=False)
        report = server.wait_for_report(lambda r: "done" in r or "error" in r, timeout=args.bound)
    load_after = os.getloadavg()
    print(f"load average: {load_before[0]:.2f} at the start, {load_after[0]:.2f} at the end "
          f"({os.cpu_count()} processors)")
    if "error" in report:
        print("FAILED: " + report["error"])
    for kind, label in (("call", "app_name calls"), ("draw", "drawings")):
        rows = samples[kind]
        if not rows:
            continue
        print(f"{label} past {args.warm_up} of warm-up: " + ", ".join(
            f"{n}: {rss / 1024:.1f}/{anonymous / 1024:.1f}" for n, rss, anonymous in rows) +
            " (count: resident/anonymous MiB of the shell)")
        print(f"  growth of the shell per 1,000 {label}: resident "
              f"{growth_per_1000(rows, 1):.0f} KiB, anonymous {growth_per_1000(rows, 2):.0f} KiB "
              f"(resident {(rows[-1][1] - rows[0][1]) / 1024:+.1f} MiB over {rows[-1][0] - rows[0][0]})")
    sys.exit(1 if "error" in report else 0)


if __name__ == "__main__":
    main()
