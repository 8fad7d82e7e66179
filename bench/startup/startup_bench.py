"""Start-up benchmark of the real program in cloud mode, under a private
Xvfb: the time from exec to the main window being mapped (read from the X
server's map events, not by polling), and the memory of the program and its
web processes (proportional set size summed over the process tree) after 5 s
idle. A bare GTK + WebKitGTK window on the same page is measured in the same
run as the peer. Prints medians of several runs; passes or fails nothing."""

import argparse
import http.server
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "e2e"))
from zvtest import procstat, x11  # noqa: E402
from zvtest.session import Session  # noqa: E402

PAGE = (b"<!doctype html><title>Acme Traders</title><style>body{font:15px sans-serif;"
        b"margin:2rem}</style><h1>Acme Traders</h1><p>Sales today: 12 bills.</p>")


def serve_page():
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(PAGE)))
            self.end_headers()
            self.wfile.write(PAGE)

    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd


def memory_kib(pid):
    """(PSS, RSS) in KiB summed over the process and its descendants."""
    pss = rss = 0
    for p in [pid] + procstat.descendants(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as rollup:
                for line in rollup:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith("Rss:"):
                        rss += int(line.split()[1])
        except OSError:
            continue
    return pss, rss


def one_run(session, argv, title, env, idle):
    with x11.Display(session.display) as display:
        display.watch_maps()
        started = time.monotonic()
        process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        mapped = display.wait_for_map(title, 60)
    if mapped is None:
        process.kill()
        raise RuntimeError(f"{argv[0]} did not map a window titled {title!r}")
    time.sleep(idle)
    pss, rss = memory_kib(process.pid)
    for window in session.windows_titled(title):
        session.request_close(window)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    return (mapped - started) * 1000.0, pss / 1024.0, rss / 1024.0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True)
    parser.add_argument("--peer")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle", type=float, default=5.0)
    args = parser.parse_args()

    httpd = serve_page()
    address = f"http://127.0.0.1:{httpd.server_address[1]}/"
    results = {"zentavo": [], "bare window": []}
    with Session("startup-bench") as session:
        install = session.install(program=args.program)  # no local runtime: cloud mode
        env = session.environment({"ZENTAVO_URL": address})
        env.pop("WEBKIT_INSPECTOR_HTTP_SERVER", None)
        for run in range(args.runs):
            # A fresh profile each run: the first start after installation.
            for folder in (session.data_home, session.cache_home):
                shutil.rmtree(os.path.join(folder, "com.velmorant.zentavo"), ignore_errors=True)
            results["zentavo"].append(one_run(session, [install], "Zentavo", env, args.idle))
            if args.peer:
                results["bare window"].append(
                    one_run(session, [args.peer, address], "Bare", env, args.idle))
    httpd.shutdown()

    print(f"start-up to main window mapped, cloud start page; median of {args.runs} runs")
    print(f"{'':14}{'map ms':>10}{'PSS MiB':>10}{'RSS MiB':>10}   (memory after {args.idle:g} s idle,"
          " program + web processes)")
    medians = {}
    for name, runs in results.items():
        if not runs:
            continue
        medians[name] = [statistics.median(r[i] for r in runs) for i in range(3)]
        print(f"{name:14}" + "".join(f"{v:10.0f}" for v in medians[name]))
    if len(medians) == 2:
        z, b = medians["zentavo"], medians["bare window"]
        print(f"{'ratio':14}" + "".join(f"{z[i] / b[i]:10.2f}" for i in range(3)))


if __name__ == "__main__":
    main()
