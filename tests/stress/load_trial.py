#!/usr/bin/env python3
"""Load trial of the command surface: the real program under a private Xvfb
shows a page holding several frames of the same origin (and one of a foreign
origin); every one of them keeps many calls in flight at once for a while
across the commands that are safe to call again and again: quick main-thread
ones, background ones (printers of a private CUPS server, Tally detection
through a connector, a bad mode word), refused calls (unknown command, bad
arguments, a foreign caller), and Tally imports whose connector streams a
burst of progress events through a channel to the page.

The program's own process is sampled (resident size, threads, open files) at
the start (after a warm-up), periodically and at the end (once the calls have
drained). Prints the figures. Fails only on what is plainly wrong: a reply
that is not what the command answers, a channel that lost or reordered
events, or threads, open files or memory at the end far above the start.
Never on speed.

    load_trial.py --program build/stage/zentavo --connector build/tests/fixtures/zv-test-connector \
        [--seconds 60] [--frames 3] [--callers 8] [--burst 2000]"""

import argparse
import json
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from zvtest import procstat  # noqa: E402
from zvtest import session as sessions  # noqa: E402
from zvtest.cups import PrivateCups  # noqa: E402
from zvtest.server import Response  # noqa: E402

REFUSED = "This page is not allowed to use Zentavo's commands."

# Stands in for the installed Tally connector: a listing names one company;
# an import prints a burst of progress lines as fast as it can and ends.
CONNECTOR = """#!/bin/sh
case "$1" in
  --list) exec "{fixture}" listing-mixed ;;
  *) exec "{fixture}" burst {burst} ;;
esac
"""

# Every page and frame runs this. Each caller keeps one call in flight and
# goes through the mix from its own place in it; the top page also runs the
# importers (a channel's events reach the top page of the window).
PAGE = """<!doctype html><meta charset="utf-8"><title>load</title><body>__FRAMES__<script>
"use strict";
const role = new URLSearchParams(location.search).get("role") || "top";
(async () => {
  const config = __CONFIG__;
  const z = window.zentavo;
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // The trial's own server is busy too: its requests are tried again.
  const fetchAgain = async (address, options) => {
    for (let attempt = 1; ; attempt++) {
      try { return await fetch(address, options); } catch (e) { if (attempt >= 5) throw e; }
      await sleep(200 * attempt);
    }
  };
  const post = (body) => fetchAgain("/report", {method: "POST",
                                               body: JSON.stringify(Object.assign({role}, body))});
  const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
  const stats = {calls: 0, ok: 0, kinds: {}, commands: {}, unexpected: [], imports: 0,
                 events: 0, broken: []};
  const count = (kind) => { stats.kinds[kind] = (stats.kinds[kind] || 0) + 1; };
  // Per command: calls, total and longest time to the reply (ms).
  const timed = (name, ms) => {
    const c = stats.commands[name] || (stats.commands[name] = [0, 0, 0]);
    c[0]++; c[1] += ms; c[2] = Math.max(c[2], ms);
  };
  const oddity = (what) => {
    count("unexpected");
    if (stats.unexpected.length < 20) stats.unexpected.push(what);
  };

  // [command, arguments, a check of the value, or the error's kind and text]
  const badData = 'The command print_pdf needs the argument "data" as a list of whole ' +
                  'numbers from 0 to 255.';
  const mix = [
    ["desktop_mode", {}, (v) => isObject(v) && v.localAvailable === false],
    ["list_printers", {}, (v) => Array.isArray(v) && v.some((p) => p.name === "Till")],
    ["tally_sync_status", {}, isObject],
    ["choose_mode", {mode: "sideways"}, ["bad mode word", "unknown mode sideways"]],
    ["no_such_command", {}, ["unknown command", 'Zentavo has no command named "no_such_command".']],
    ["desktop_mode", {}, (v) => isObject(v) && v.localAvailable === false],
    ["app_version", {}, (v) => typeof v === "string" && v.length > 0],
    ["tally_detect", {port: config.listeningPort}, (v) => isObject(v) && v.ok === true],
    ["print_raw", {printer: "Nowhere", data: [27, 64]},
     ["no such printer", 'No printer called "Nowhere" is installed on this computer.']],
    ["window_size", {}, (v) => isObject(v) && v.width > 0],
    ["choose_mode", {Mode: "copy"},
     ["bad arguments", 'The command choose_mode needs the argument "mode" as text.']],
    ["tally_sync_status", {}, isObject],
    ["list_printers", {}, (v) => Array.isArray(v) && v.some((p) => p.name === "Till")],
    ["print_pdf", {data: "x"}, ["bad arguments", badData]],
    ["desktop_mode", {}, (v) => isObject(v) && v.localAvailable === false],
    ["tally_detect", {port: config.closedPort},
     (v) => isObject(v) && v.ok === false && v.reason === "tally-not-running"],
    ["no_such_command", {}, ["unknown command", 'Zentavo has no command named "no_such_command".']],
    ["choose_mode", {mode: "sideways"}, ["bad mode word", "unknown mode sideways"]],
  ];

  const call = async ([name, args, expected]) => {
    stats.calls++;
    const t0 = performance.now();
    let value, error, failed = false;
    try { value = await z.invoke(name, args); } catch (e) { error = e; failed = true; }
    timed(name, performance.now() - t0);
    if (role === "foreign") {
      if (failed && error === config.refused) count("refused: foreign origin");
      else oddity({name, value, error});
      return;
    }
    if (!failed && typeof expected === "function" && expected(value)) { stats.ok++; return; }
    if (failed && Array.isArray(expected) && error === expected[1]) { count(expected[0]); return; }
    oddity({name, value, error: failed ? String(error) : undefined});
  };

  // One import: its reply, then every event of the burst in order and the
  // exit event last. Several importers run, so most find one running.
  const busy = "An import from Tally is already running.";
  const importOnce = async () => {
    const channel = new z.Channel();
    const events = [];
    let ended;
    const exited = new Promise((resolve) => { ended = resolve; });
    channel.onmessage = (m) => { events.push(m); if (isObject(m) && m.event === "exit") ended(); };
    stats.calls++;
    const t0 = performance.now();
    try {
      const reply = await z.invoke("tally_import", {onEvent: channel, code: "AB-12-cd",
          map: {company: "Load Trial Stores"}, server: location.origin + "/api",
          port: config.listeningPort});
      timed("tally_import", performance.now() - t0);
      if (reply !== null) { oddity({name: "tally_import", value: reply}); return; }
    } catch (e) {
      timed("tally_import", performance.now() - t0);
      if (e === busy) { count("import already running"); await sleep(2); }
      else oddity({name: "tally_import", error: String(e)});
      return;
    }
    stats.ok++;
    stats.imports++;
    const inTime = await Promise.race([exited.then(() => true),
                                       sleep(config.importWaitMs).then(() => false)]);
    stats.events += events.length;
    const last = events[events.length - 1];
    let good = inTime && events.length === config.burst + 1 && isObject(last) &&
               last.event === "exit" && last.code === 0 && last.cancelled === false;
    for (let i = 0; good && i < config.burst; i++)
      good = isObject(events[i]) && events[i].event === "progress" && events[i].n === i;
    if (!good && stats.broken.length < 10)
      stats.broken.push({inTime, got: events.length, last, first: events[0]});
  };

  // Warm-up: each caller goes through the mix once.
  const callers = role === "foreign" ? config.foreignCallers : config.callers;
  await Promise.all(Array.from({length: callers}, async () => { for (const c of mix) await call(c); }));
  if (role === "top") await importOnce();
  await post({ready: true});
  while (!(await (await fetchAgain("/go")).json()).go) await sleep(100);
  // The figures count from here; a wrong reply of the warm-up stays a fault.
  for (const key of Object.keys(stats)) {
    if (!Array.isArray(stats[key])) stats[key] = isObject(stats[key]) ? {} : 0;
  }

  const end = performance.now() + config.seconds * 1000;
  const started = performance.now();
  const workers = Array.from({length: callers}, async (_, index) => {
    for (let i = index * 5; performance.now() < end; i++) {
      await call(mix[i % mix.length]);
      // The foreign caller checks the refusal under load; it need not add to it.
      if (role === "foreign") await sleep(10);
    }
  });
  if (role === "top") {
    for (let i = 0; i < config.importers; i++)
      workers.push((async () => { while (performance.now() < end) await importOnce(); })());
  }
  await Promise.all(workers);
  stats.elapsed = (performance.now() - started) / 1000;
  await post({done: true, stats});
})().catch((e) => fetch("/report", {method: "POST",
    body: JSON.stringify({role, crashed: String(e && e.stack || e)})}));
</script>"""


class Listener:
    """A loopback port where something listens, for Tally detection's probe:
    it takes each connection and closes it."""

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(1024)
        self.port = self.socket.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            connection.close()

    def close(self):
        self.socket.shutdown(socket.SHUT_RDWR)
        self.socket.close()
        self.thread.join(timeout=5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def cpu_seconds(pid):
    """User and system time of the process so far."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def sample(pid):
    """The program's own figures, and the resident size and processor time
    of its web processes beside them."""
    web_rss, web_cpu = 0, 0.0
    for child in procstat.descendants(pid):
        if procstat.command_name(child).startswith("WebKitWebProces"):
            try:
                web_rss += procstat.status_kib(child, "VmRSS")
                web_cpu += cpu_seconds(child)
            except (OSError, RuntimeError):
                pass
    return {"rss": procstat.status_kib(pid, "VmRSS"), "threads": procstat.status_kib(pid, "Threads"),
            "fds": procstat.open_fds(pid), "cpu": cpu_seconds(pid), "web_rss": web_rss,
            "web_cpu": web_cpu}


def mib(kib):
    return f"{kib / 1024:.0f} MiB"


def add_counts(into, counts):
    for key, value in counts.items():
        into[key] = into.get(key, 0) + value


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--connector", required=True, help="the fixture connector program")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--frames", type=int, default=3, help="frames of the same origin")
    parser.add_argument("--callers", type=int, default=8, help="calls in flight per page")
    parser.add_argument("--foreign-callers", type=int, default=2,
                        help="calls in flight in the foreign frame")
    parser.add_argument("--importers", type=int, default=2)
    parser.add_argument("--burst", type=int, default=2000, help="events per import")
    parser.add_argument("--samples", type=int, default=12, help="samples during the run")
    # Generous bounds: a leak per call passes them within a minute; the
    # ordinary ups and downs of a busy program stay well inside them.
    parser.add_argument("--max-thread-growth", type=int, default=12)
    parser.add_argument("--max-fd-growth", type=int, default=24)
    parser.add_argument("--max-rss-growth-mib", type=int, default=256)
    args = parser.parse_args()
    sessions.PROGRAM = args.program

    go = threading.Event()
    faults = []
    with sessions.Session("load-trial") as session, Listener() as tally, \
            PrivateCups(os.path.join(session.root, "cups")) as cups:
        cups.add_queue("Till", comment="Front desk")
        cups.set_default("Till")
        server = session.server()
        foreign = session.server("127.0.0.2")
        install = os.path.dirname(session.install())
        connector = os.path.join(install, "connector", "Zentavo-Tally-Connector")
        os.makedirs(os.path.dirname(connector))
        with open(connector, "w") as out:
            out.write(CONNECTOR.format(fixture=os.path.abspath(args.connector), burst=args.burst))
        os.chmod(connector, 0o755)

        config = {"seconds": args.seconds, "callers": args.callers, "foreignCallers": args.foreign_callers,
                  "importers": args.importers, "burst": args.burst, "refused": REFUSED,
                  "listeningPort": tally.port, "closedPort": sessions.free_port(),
                  "importWaitMs": 60000}
        frames = "".join(f'<iframe src="{server.url("/frame/")}?role=frame{i}"></iframe>'
                         for i in range(args.frames))
        frames += f'<iframe src="{foreign.url("/frame/")}?role=foreign"></iframe>'
        page = PAGE.replace("__CONFIG__", json.dumps(config))
        server.route("/load/", page.replace("__FRAMES__", frames))
        server.route("/frame/", page.replace("__FRAMES__", ""))
        foreign.route("/frame/", page.replace("__FRAMES__", ""))
        gate = lambda handler: Response(json.dumps({"go": go.is_set()}), 200, "application/json")
        server.route("/go", gate)
        foreign.route("/go", gate)
        # The foreign frame posts its report to its own server.
        roles = ["top"] + [f"frame{i}" for i in range(args.frames)]

        env = dict(cups.environment(), ZENTAVO_URL=server.url("/load/"))
        program = session.launch(env=env)
        pid = program.pid

        def reports(what, timeout):
            """Waits for each page's report of `what`; a page that stopped
            with an error ends the trial at once."""
            pages = [(server, role) for role in roles] + [(foreign, "foreign")]
            for source, role in pages:
                got = source.wait_for_report(
                    lambda r, role=role: r.get("role") == role and (what in r or "crashed" in r),
                    timeout=timeout)
                if "crashed" in got:
                    raise AssertionError(f"the page {role} stopped: {got['crashed']}")

        reports("ready", timeout=120)
        procstat.settle(pid)
        start = sample(pid)
        start_files = procstat.open_file_kinds(pid)
        samples = [(0.0, start)]
        began = time.monotonic()
        go.set()
        interval = args.seconds / max(1, args.samples)
        while time.monotonic() - began < args.seconds:
            time.sleep(min(interval, max(0.0, args.seconds - (time.monotonic() - began))))
            if not program.running():
                break
            samples.append((time.monotonic() - began, sample(pid)))
        if not program.running():
            raise AssertionError("the program ended during the trial:\n" + program.stderr())
        reports("done", timeout=args.seconds + 120)
        drained_at = time.monotonic() - began

        # The calls have drained: background threads and connectors end a
        # moment after their last reply. Wait for that (bounded).
        def settled():
            now = sample(pid)
            return now if (now["threads"] <= start["threads"] + args.max_thread_growth and
                           now["fds"] <= start["fds"] + args.max_fd_growth) else None
        try:
            sessions.wait_until(settled, 30, interval=0.5, what="threads and files to drain")
        except AssertionError:
            pass
        procstat.settle(pid)
        end = sample(pid)
        end_files = procstat.open_file_kinds(pid)
        samples.append((time.monotonic() - began, end))
        # What the web process keeps once its script engine has collected
        # the garbage of the run (for the figures only).
        try:
            session.collect_garbage()
            procstat.settle(pid)
            web_after_gc = sample(pid)["web_rss"]
        except Exception as error:  # the inspector is a convenience here
            print("could not collect the page's garbage:", error)
            web_after_gc = None

        results = [r for s in (server, foreign) for r in s.reports if "done" in r]

    total = {"calls": 0, "ok": 0, "imports": 0, "events": 0}
    kinds, commands, unexpected, broken = {}, {}, [], []
    elapsed = max(r["stats"]["elapsed"] for r in results)
    for report in results:
        stats = report["stats"]
        for key in total:
            total[key] += stats[key]
        add_counts(kinds, stats["kinds"])
        if report["role"] != "foreign":
            for name, (calls, total_ms, longest) in stats["commands"].items():
                known = commands.setdefault(name, [0, 0.0, 0.0])
                known[0] += calls
                known[1] += total_ms
                known[2] = max(known[2], longest)
        unexpected += [(report["role"], u) for u in stats["unexpected"]]
        broken += stats["broken"]

    print(f"load trial: {len(roles)} pages of the allowed origin and 1 foreign frame, "
          f"{args.callers} calls in flight each, {args.importers} importers, "
          f"{args.burst} events per import, {elapsed:.1f} s")
    print(f"calls made: {total['calls']} ({total['calls'] / elapsed:.0f} calls/s), "
          f"answered with a value: {total['ok']}")
    print("calls of the allowed pages by command (calls, mean and longest time to the reply):")
    for name, (calls, total_ms, longest) in sorted(commands.items()):
        print(f"  {name:18} {calls:7d}  {total_ms / calls:8.1f} ms  {longest:8.0f} ms")
    print("errors by kind: " + (", ".join(f"{k} {v}" for k, v in sorted(kinds.items())) or "none"))
    print(f"imports run: {total['imports']}, channel events received: {total['events']} "
          f"({total['events'] / elapsed:.0f} events/s), imports with lost or disordered events: "
          f"{len(broken)}")
    print("samples of the program's own process (time, resident size, threads, open files; "
          "the web process's resident size beside it):")
    for at, s in samples:
        print(f"  {at:6.1f} s  {mib(s['rss']):>8}  {s['threads']:4d} threads  {s['fds']:4d} files"
              f"   web {mib(s['web_rss'])}")
    print(f"the pages' calls ended at {drained_at:.1f} s")
    peak = {key: max(s[key] for _, s in samples) for key in ("rss", "threads", "fds", "web_rss")}
    print(f"start -> end (max): resident {mib(start['rss'])} -> {mib(end['rss'])} "
          f"({mib(peak['rss'])}), threads {start['threads']} -> {end['threads']} "
          f"({peak['threads']}), open files {start['fds']} -> {end['fds']} ({peak['fds']}), "
          f"web process {mib(start['web_rss'])} -> {mib(end['web_rss'])} ({mib(peak['web_rss'])})")
    more = {kind: end_files[kind] - start_files.get(kind, 0) for kind in end_files
            if end_files[kind] > start_files.get(kind, 0)}
    if more:
        print("open files at the end beyond those at the start: " +
              ", ".join(f"{kind} {count}" for kind, count in sorted(more.items())))
    if web_after_gc is not None:
        print(f"web process after collecting the page's garbage: {mib(web_after_gc)}")
    print(f"processor time during the trial: the program {end['cpu'] - start['cpu']:.1f} s, "
          f"its web process {end['web_cpu'] - start['web_cpu']:.1f} s "
          f"(load average {os.getloadavg()[0]:.1f})")

    if total["calls"] == 0:
        faults.append("no calls were made")
    if unexpected:
        faults.append(f"{len(unexpected)} or more unexpected replies, for example "
                      f"{unexpected[:5]}")
    if broken:
        faults.append(f"{len(broken)} imports lost or disordered events, for example {broken[:3]}")
    if end["threads"] > start["threads"] + args.max_thread_growth:
        faults.append(f"threads grew from {start['threads']} to {end['threads']}")
    if end["fds"] > start["fds"] + args.max_fd_growth:
        faults.append(f"open files grew from {start['fds']} to {end['fds']}")
    if end["rss"] > start["rss"] + args.max_rss_growth_mib * 1024:
        faults.append(f"resident size grew from {mib(start['rss'])} to {mib(end['rss'])}")
    for fault in faults:
        print("FAULT:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
