"""Where a start's time goes in WebKit's own processes: the program in cloud
mode and the bare window, taking turns, each under `strace -f` (only execve
and exit_group, filtered in the kernel with --seccomp-bpf, so the rest of the
program runs at its own speed) on the one-colour page of startup_bench.

For each launch it prints, in ms from exec: the exec of the network process,
of the first bubblewrap (the sandbox), of xdg-dbus-proxy inside it, of the
web process, the program's own marks (web view built, page committed) and
the first paint read from the window's pixels; then the medians. A start
that is late shows in which of these steps its time went. strace itself
slows every exec a little: compare the two programs, not with startup_bench.

Run build/bench/startup/spawn_trace [--runs N]."""

import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "e2e"))
from zvtest import start_trace, x11  # noqa: E402
from zvtest.session import Session  # noqa: E402
from startup_bench import HEIGHT, WIDTH, page_colour, program_renderer, serve_page  # noqa: E402

# The first exec of each, in the order a sandboxed start makes them.
STEPS = (("network process", "WebKitNetworkProcess\""), ("bwrap", "execve(\"/usr/bin/bwrap\""),
         ("xdg-dbus-proxy", "execve(\"/usr/bin/xdg-dbus-proxy\""),
         ("web process", "WebKitWebProcess\""))
LINE = re.compile(r"\d+ (\d+\.\d+) (.*)")


def one_launch(session, argv, title, env, folder):
    trace = os.path.join(folder, "trace")
    errors = os.path.join(folder, "stderr")
    with x11.Display(session.display) as display, open(errors, "w") as stderr:
        display.watch_maps()
        started, wall = time.monotonic(), time.time()
        process = subprocess.Popen(["strace", "--seccomp-bpf", "-f", "-ttt", "-e",
                                    "trace=execve,exit_group", "-o", trace] + argv,
                                   env=env, stdout=subprocess.DEVNULL, stderr=stderr,
                                   start_new_session=True)
        try:
            if display.wait_for_map(title, 60) is None:
                raise RuntimeError(f"{argv[0]} did not map its window")
            centre = (WIDTH // 2 - 2, HEIGHT // 2 - 2, 4, 4)
            painted = display.wait_for_pixels(display.last_mapped, centre, page_colour, 60)
            if painted is None:
                raise RuntimeError(f"{argv[0]} did not paint the page")
        finally:
            os.killpg(process.pid, signal.SIGTERM)
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
    row = {}
    with open(trace) as lines:
        for line in lines:
            match = LINE.match(line)
            if not match:
                continue
            for name, needle in STEPS:
                if name not in row and needle in match.group(2):
                    row[name] = (float(match.group(1)) - wall) * 1000.0
    marks = start_trace.read(errors)
    for name, prefix in (("web view built", "web view shown"),
                         ("page committed", "page load committed")):
        at = next((at for at, what in marks if what.startswith(prefix)), None)
        if at is not None:
            row[name] = (at - started) * 1000.0
    row["first paint"] = (painted - started) * 1000.0
    return row


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True)
    parser.add_argument("--peer", required=True, help="the bare WebKitGTK window")
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    if not shutil.which("strace"):
        sys.exit("spawn_trace needs strace")
    httpd = serve_page()
    address = f"http://127.0.0.1:{httpd.server_address[1]}/"
    order = [name for name, _ in STEPS] + ["web view built", "page committed", "first paint"]
    rows = {"zentavo": [], "bare window": []}
    load_before = " ".join(f"{v:.2f}" for v in os.getloadavg())
    with Session("spawn-trace") as session, tempfile.TemporaryDirectory() as folder:
        install = session.install(program=args.program)
        env = session.environment({"ZENTAVO_URL": address, "ZENTAVO_START_TRACE": "1",
                                   "WEBKIT_INSPECTOR_HTTP_SERVER": None})
        print("ms from exec:       " + "".join(f"{name:>16}" for name in order))
        for _ in range(args.runs):
            for data in (session.data_home, session.cache_home):
                shutil.rmtree(os.path.join(data, "com.velmorant.zentavo"), ignore_errors=True)
            for name, argv, title, environment in (
                    ("zentavo", [install], "Zentavo", env),
                    ("bare window", [args.peer, address], "Bare", program_renderer(env))):
                row = one_launch(session, argv, title, environment, folder)
                rows[name].append(row)
                print(f"{name:20}" + "".join(f"{row[s]:16.0f}" if s in row else f"{'-':>16}"
                                             for s in order), flush=True)
    httpd.shutdown()
    print(f"medians of {args.runs} launches; load average {load_before} before, "
          + " ".join(f"{v:.2f}" for v in os.getloadavg()) + " after")
    for name, launches in rows.items():
        cells = []
        for step in order:
            values = [r[step] for r in launches if step in r]
            cells.append(f"{statistics.median(values):16.0f}" if values else f"{'-':>16}")
        print(f"{name:20}" + "".join(cells))


if __name__ == "__main__":
    main()
