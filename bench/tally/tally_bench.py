"""How fast an import's events reach the page: the real program under a
private Xvfb runs tally_import from a loopback page, with a stand-alone
connector in its installation that writes N small event lines as fast as it
can. The page counts the events, checks their order and times them
(performance.now). Prints the rate, whether any were dropped, and the time
from the call to the first event, with the load average; passes or fails
nothing. With --peer-program (another build of the program, such as the
previous version), its runs alternate with ours, so both meet the same load,
and the medians are printed side by side."""

import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "e2e"))
from zvtest import session as sessions  # noqa: E402

PAGE = """<!doctype html><meta charset="utf-8"><title>bench</title><script>
(async () => {
  const expected = %d;
  const seen = {count: 0, inOrder: true, first: null, last: null, exit: null};
  const channel = new window.zentavo.Channel();
  let t0 = 0;
  const done = new Promise((resolve) => {
    channel.onmessage = (m) => {
      const now = performance.now();
      if (m.event === "exit") { seen.exit = m; seen.last = now; resolve(); return; }
      if (seen.first === null) seen.first = now;
      if (m.n !== seen.count) seen.inOrder = false;
      seen.count++;
    };
  });
  t0 = performance.now();
  const reply = await window.zentavo.invoke("tally_import", {onEvent: channel, code: "BENCH",
      map: {company: "Bench"}, server: "http://127.0.0.1:1/api"});
  const replied = performance.now();
  await done;
  await fetch('/report', {method: 'POST', body: JSON.stringify({
    expected, reply, count: seen.count, inOrder: seen.inOrder, exit: seen.exit,
    toReply: replied - t0, toFirst: seen.first - t0, total: seen.last - t0,
    streaming: seen.last - seen.first})});
})();
</script>"""

CONNECTOR = """#!/bin/sh
# Reads the map, then writes the events as fast as it can.
cat > /dev/null
exec '%s' burst %d
"""


def run_once(program_path, fixture, events, name):
    """One import of `events` events into a fresh session; the page's report."""
    sessions.PROGRAM = program_path
    with sessions.Session(name) as session:
        program = session.install()
        connector = os.path.join(os.path.dirname(program), "connector",
                                 "Zentavo-Tally-Connector")
        os.makedirs(os.path.dirname(connector), exist_ok=True)
        with open(connector, "w") as out:
            out.write(CONNECTOR % (fixture, events))
        os.chmod(connector, 0o755)
        server = session.server()
        server.route("/bench/", PAGE % events)
        session.launch(program, env={"ZENTAVO_URL": server.url("/bench/")})
        return server.wait_for_report(lambda r: "count" in r, timeout=900)


def describe(label, run, r):
    dropped = r["expected"] - r["count"]
    rate = r["count"] / (r["streaming"] / 1000) if r["streaming"] > 0 else float("inf")
    print(f"{label} run {run + 1}: {r['count']} of {r['expected']} events reached the page "
          f"({dropped} dropped, in order: {r['inOrder']}), exit event {r['exit']}; "
          f"{rate:,.0f} events/s from the first event to the exit event "
          f"({r['count'] / (r['total'] / 1000):,.0f} events/s from the call); "
          f"call to reply {r['toReply']:.0f} ms, call to first event {r['toFirst']:.0f} ms "
          f"(load average {os.getloadavg()[0]:.2f})")
    return rate, r["count"] / (r["total"] / 1000)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--connector-fixture", required=True)
    parser.add_argument("--peer-program", help="another build to run alternately")
    parser.add_argument("--peer-connector-fixture")
    parser.add_argument("--events", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    builds = [("ours", args.program, args.connector_fixture)]
    if args.peer_program:
        builds.append(("peer", args.peer_program,
                       args.peer_connector_fixture or args.connector_fixture))
    rates = {label: [] for label, _, _ in builds}
    for run in range(args.runs):
        for label, program, fixture in builds:
            r = run_once(program, fixture, args.events, f"tally-bench-{label}-{run}")
            rates[label].append(describe(label, run, r))
    for label, values in rates.items():
        print(f"{label}: median {statistics.median(v[0] for v in values):,.0f} events/s streaming, "
              f"{statistics.median(v[1] for v in values):,.0f} events/s from the call")
    if args.peer_program:
        ours = statistics.median(v[0] for v in rates["ours"])
        peer = statistics.median(v[0] for v in rates["peer"])
        print(f"ours / peer (streaming): {ours / peer:.2f} x")


if __name__ == "__main__":
    main()
