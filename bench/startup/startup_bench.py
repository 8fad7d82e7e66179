"""Start-up benchmark of the real program in cloud mode, under a private
Xvfb, beside two peers on the same page in the same run, taking turns:
a bare GTK + WebKitGTK window (bare_window.cpp, with the web process in its
sandbox and the renderer as ours) and Debian's Chromium in its --app mode.

For each it prints, from exec:
- the main window mapped (read from the X server's map events, not by
  polling);
- the first paint of the page: the moment the page's own colour first shows
  in the middle of the window, read from the window's pixels every 2 ms (the
  page is one colour, so nothing else can look like it);
- and the memory of the program and its helper processes (proportional set
  size summed over the process tree) after some idle seconds.
For ours it also prints the load event of the page and the web view's
commit, from the program's own start marks (ZENTAVO_START_TRACE), so the
time from the load event to the first paint shows.

Prints medians of several runs, the ratios and the load average; passes or
fails nothing."""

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
from zvtest import procstat, start_trace, x11  # noqa: E402
from zvtest.session import Session, webkit_sandbox_works  # noqa: E402

COLOUR = (0x2a, 0x7a, 0xb0)
PAGE = (b"<!doctype html><title>Acme Traders</title><style>html,body{background:#2a7ab0;"
        b"color:#fff;font:15px sans-serif;margin:0;height:100%}h1{margin:0;padding:2rem}</style>"
        b"<h1>Acme Traders</h1><p>Sales today: 12 bills.</p>")
WIDTH, HEIGHT = 1440, 900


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


def program_renderer(env):
    """The environment with the web renderer the program chooses on this
    computer: without a DRM render node it turns WebKit's DMA-BUF renderer
    off, so a bare window must too to be the same web view."""
    env = dict(env)
    dri = os.listdir("/dev/dri") if os.path.isdir("/dev/dri") else []
    if not any(name.startswith("renderD") for name in dri):
        env.setdefault("WEBKIT_DISABLE_DMABUF_RENDERER", "1")
    return env


def page_colour(rows):
    return all(all(abs(a - b) <= 3 for a, b in zip(pixel, COLOUR)) for row in rows for pixel in row)


def one_run(session, argv, title, env, idle):
    """exec to mapped and to first paint (ms), PSS and RSS (MiB), and the
    program's start marks in ms from exec (ours only)."""
    errors = tempfile.NamedTemporaryFile(prefix="zv-bench-stderr-", delete=False)
    with x11.Display(session.display) as display:
        display.watch_maps()
        started = time.monotonic()
        process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=errors,
                                   start_new_session=True)
        errors.close()
        mapped = display.wait_for_map(title, 60)
        if mapped is None:
            process.kill()
            raise RuntimeError(f"{argv[0]} did not map a window titled {title!r}")
        # The middle of the window: away from any frame a browser draws.
        centre = (WIDTH // 2 - 2, HEIGHT // 2 - 2, 4, 4)
        painted = display.wait_for_pixels(display.last_mapped, centre, page_colour, 60)
    if painted is None:
        os.killpg(process.pid, signal.SIGKILL)
        raise RuntimeError(f"{argv[0]} did not paint the page")
    time.sleep(idle)
    pss, rss = memory_kib(process.pid)
    try:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    except ProcessLookupError:
        pass
    marks = {what.split(" http")[0]: (at - started) * 1000.0
             for at, what in reversed(start_trace.read(errors.name))}
    os.unlink(errors.name)
    return ((mapped - started) * 1000.0, (painted - started) * 1000.0, pss / 1024.0,
            rss / 1024.0, marks)


def load():
    return " ".join(f"{v:.2f}" for v in os.getloadavg())


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True)
    parser.add_argument("--peer", help="the bare WebKitGTK window")
    parser.add_argument("--chromium", default=shutil.which("chromium"),
                        help="Chromium, run as --app on the same page")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle", type=float, default=5.0)
    parser.add_argument("--late", type=float, default=1.3,
                        help="a launch is late when its first paint comes after this many "
                             "times the bare window's median")
    args = parser.parse_args()

    httpd = serve_page()
    address = f"http://127.0.0.1:{httpd.server_address[1]}/"
    results = {"zentavo": [], "bare window": [], "chromium --app": []}
    load_before = load()
    with Session("startup-bench") as session:
        install = session.install(program=args.program)  # no local runtime: cloud mode
        env = session.environment({"ZENTAVO_URL": address, "ZENTAVO_START_TRACE": "1",
                                   "WEBKIT_INSPECTOR_HTTP_SERVER": None})
        chromium_profile = os.path.join(session.root, "chromium")
        chromium = [args.chromium, "--app=" + address, "--user-data-dir=" + chromium_profile,
                    f"--window-size={WIDTH},{HEIGHT}", "--window-position=0,0",
                    "--no-first-run", "--no-default-browser-check", "--password-store=basic"]
        # Chromium refuses to run as root inside its sandbox; any other user
        # keeps it.
        if os.geteuid() == 0:
            chromium.append("--no-sandbox")
        for run in range(args.runs):
            # A fresh profile each run: the first start after installation.
            for folder in (session.data_home, session.cache_home):
                shutil.rmtree(os.path.join(folder, "com.velmorant.zentavo"), ignore_errors=True)
            shutil.rmtree(chromium_profile, ignore_errors=True)
            results["zentavo"].append(one_run(session, [install], "Zentavo", env, args.idle))
            if args.peer:
                results["bare window"].append(
                    one_run(session, [args.peer, address], "Bare", program_renderer(env),
                            args.idle))
            if args.chromium:
                results["chromium --app"].append(one_run(session, chromium, None, env, args.idle))
    httpd.shutdown()

    print(f"start-up in cloud mode, median of {args.runs} runs; load average {load_before} "
          f"before, {load()} after")
    print(f"{'':16}{'map ms':>10}{'paint ms':>10}{'PSS MiB':>10}{'RSS MiB':>10}   (memory after "
          f"{args.idle:g} s idle, program + helper processes)")
    medians = {}
    for name, runs in results.items():
        if not runs:
            continue
        medians[name] = [statistics.median(r[i] for r in runs) for i in range(4)]
        print(f"{name:16}" + "".join(f"{v:10.0f}" for v in medians[name]))
    z = medians["zentavo"]
    for peer in ("bare window", "chromium --app"):
        if peer in medians:
            p = medians[peer]
            print(f"{'ratio ' + peer.split()[0]:16}" + "".join(f"{z[i] / p[i]:10.2f}" for i in range(4)))
    steps = ["main", "display open", "web context made", "window shown", "window mapped",
             "page load committed", "page load finished"]
    print("zentavo's own marks, ms from exec (median):")
    for step in steps:
        values = [r[4][step] for r in results["zentavo"] if step in r[4]]
        if values:
            print(f"  {step:24}{statistics.median(values):8.0f}")
    print(f"  {'first paint (X)':24}{z[1]:8.0f}")
    if "bare window" in medians:
        # Every launch beside the bare window's median: a start that is late
        # now and then hides in a median.
        limit = args.late * medians["bare window"][1]
        print(f"launches whose first paint came after {args.late:g} x the bare window's "
              f"median ({limit:.0f} ms):")
        for name, runs in results.items():
            if not runs:
                continue
            paints = sorted(r[1] for r in runs)
            late = [p for p in paints if p > limit]
            print(f"  {name:16}{len(late):4} of {len(runs)}; slowest "
                  + " ".join(f"{p:.0f}" for p in paints[-3:][::-1]) + " ms")
        for r in results["zentavo"]:
            if r[1] > limit:
                print("  late zentavo start, marks ms from exec: " + ", ".join(
                    f"{step} {r[4][step]:.0f}" for step in steps if step in r[4])
                      + f", first paint {r[1]:.0f}")
    print("goals: map at most 1.0 x the bare window; first paint at most 1.0 x chromium --app")


if __name__ == "__main__":
    main()
