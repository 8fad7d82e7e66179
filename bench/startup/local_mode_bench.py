"""Local-mode benchmark of the real program under a private Xvfb, on a warm
local-data folder (set up by a first run that is not counted):

- a timeline of the start, from exec: the program's own marks
  (ZENTAVO_START_TRACE: database server spawned, READY=1 and listening,
  engine spawned and answering, window shown, navigation to the engine's
  page, its commit and load event) beside what the X server shows (the main
  window mapped, the engine's page first painted, read from the window's
  pixels every 2 ms);
- exec to engine page: from exec until the engine's page is painted in the
  main window (and, beside it, until the web view committed it: the moment
  its address becomes the engine's);
- the server alone to READY=1: Debian's mariadbd started by hand with the
  same folder's mariadb.cnf, from exec until it says READY=1 on its
  notification socket (the peer figure the start cannot beat);
- the bare window to first paint: the bare WebKitGTK window of the start-up
  benchmark (same sandbox, and the renderer the program chooses on this
  computer) on a one-colour page served from loopback, from exec to the
  page's colour in its window: what WebKit itself takes to show a first
  page here, the floor under the engine's page;
- close to gone: from the window's close request until the program and
  every process it started (web processes, the engine, the database server
  after its clean shutdown) have ended; beside it the peer, a plain SIGTERM
  stop of the same server and the same engine started by hand (the signal
  to both at once, until both have ended).

Prints medians of several runs, the ratios to the peers and the load
average before and after; passes or fails nothing."""

import argparse
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "e2e"))
from zvtest import procstat, start_trace, x11  # noqa: E402
from zvtest.session import Session  # noqa: E402
from startup_bench import WIDTH, HEIGHT, page_colour, program_renderer, serve_page  # noqa: E402

# The engine's page shows its heading at the top of a centred column 60rem
# wide; the start page has nothing but its background there. Dark pixels in
# this rectangle of the 1440 x 900 window are the engine's page painted.
ENGINE_HEADING = (240, 16, 480, 96)


def dark_text(rows):
    """Dark text on a light page: a window not painted yet reads black."""
    pixels = [pixel for row in rows for pixel in row]
    return (any(min(pixel) > 200 for pixel in pixels) and
            any(max(pixel) < 110 for pixel in pixels))


def tree_of(pid):
    return [pid] + procstat.descendants(pid)


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


def first_mark(marks, prefix):
    return next((at for at, what in marks if what.startswith(prefix)), None)


def one_run(session, program, env):
    """One warm start and close; the timeline in ms from exec and the close."""
    errors = tempfile.NamedTemporaryFile(prefix="zv-bench-stderr-", delete=False)
    with x11.Display(session.display) as display:
        display.watch_maps()
        started = time.monotonic()
        process = subprocess.Popen([program], env=env, cwd=session.home,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=errors, start_new_session=True)
        errors.close()
        try:
            mapped = display.wait_for_map("Zentavo", 60)
            if mapped is None:
                raise RuntimeError("the main window did not appear")
            window = display.last_mapped
            painted = display.wait_for_pixels(window, ENGINE_HEADING, dark_text, 120)
            if painted is None or process.poll() is not None:
                raise RuntimeError("the engine's page did not appear")
            time.sleep(1)  # the page settles; the processes are all there
            processes = tree_of(process.pid)
            web_processes = len(procstat.web_processes(process.pid))
            closing = time.monotonic()
            display.request_close(window)
            while any(alive(p) for p in processes):
                if time.monotonic() - closing > 60:
                    raise RuntimeError("the program's processes did not end")
                time.sleep(0.002)
            gone = time.monotonic()
            process.wait(timeout=10)
        finally:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
    marks = start_trace.read(errors.name)
    os.unlink(errors.name)

    def since_exec(at):
        return None if at is None else (at - started) * 1000.0

    navigated = first_mark(marks, "navigate http://127.0.0.1:")
    # A load's start names the page the view showed before, if any. Without
    # a navigation the window was built on the engine's page: its first load.
    engine_started = next((at for at, what in marks if what.startswith("page load started")
                           and (navigated is None or at >= navigated)), None)
    engine_page = next((at for at, what in marks
                        if what.startswith("page load committed http://127.0.0.1:")), None)
    engine_loaded = next((at for at, what in marks
                          if what.startswith("page load finished http://127.0.0.1:")), None)
    timeline = {
        "main() entered": first_mark(marks, "main"),
        "only instance": first_mark(marks, "only instance"),
        "engine verified": first_mark(marks, "engine verified"),
        "database server spawned": first_mark(marks, "database server spawned"),
        "database READY=1, listening": first_mark(marks, "database ready"),
        "engine spawned": first_mark(marks, "engine spawned"),
        "engine answered": first_mark(marks, "engine answered"),
        "display open": first_mark(marks, "display open"),
        "web context made": first_mark(marks, "web context made"),
        "window shown": first_mark(marks, "window shown"),
        "window mapped (X)": mapped,
        "web view built": first_mark(marks, "web view shown"),
        "start page loaded": first_mark(marks, "page load finished zentavo:"),
        "navigate to engine": navigated,
        "engine page load started": engine_started,
        "engine page committed": engine_page,
        "engine page load event": engine_loaded,
        "engine page painted (X)": painted,
    }
    def since_close(at):
        return None if at is None else (at - closing) * 1000.0

    close = {"event loop ended": since_close(first_mark(marks, "event loop ended"))}
    for at, what in marks:
        if what.startswith("exit step ") or what in ("engine ended", "database server ended"):
            close[what] = since_close(at)
    close["every process gone"] = since_close(gone)
    timeline = {name: since_exec(at) for name, at in timeline.items()}
    # The start page's process is kept for going back once it showed a page:
    # two web processes mean the engine's page swapped process.
    timeline["web processes (count)"] = web_processes
    return timeline, close, (gone - closing) * 1000.0


def wait_for_port(port, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.005)
    raise RuntimeError(f"nothing listens on port {port}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def peers(mariadbd, engine, cnf):
    """exec to READY=1 of the server on the folder's own configuration; then,
    with the engine started by hand beside it, a plain SIGTERM to both and
    the time until both have ended."""
    folder = tempfile.mkdtemp(prefix="zv-bench-notify-")
    path = os.path.join(folder, "notify")
    with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as notify:
        notify.bind(path)
        env = dict(os.environ, NOTIFY_SOCKET=path)
        started = time.monotonic()
        server = subprocess.Popen([mariadbd, "--defaults-file=" + cnf], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        notify.settimeout(60)
        try:
            while True:
                message = notify.recv(4096).decode(errors="replace")
                if "READY=1" in message.splitlines():
                    ready = time.monotonic()
                    break
        except BaseException:
            server.kill()
            server.wait()
            raise
    os.unlink(path)
    os.rmdir(folder)
    port = free_port()
    engine_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "PORT": str(port)}
    engine_process = subprocess.Popen([engine], env=engine_env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
    try:
        wait_for_port(port, 30)
    except BaseException:
        engine_process.kill()
        server.kill()
        raise
    stopping = time.monotonic()
    engine_process.send_signal(signal.SIGTERM)
    server.send_signal(signal.SIGTERM)
    engine_process.wait(timeout=60)
    server.wait(timeout=60)
    stopped = time.monotonic()
    return (ready - started) * 1000.0, (stopped - stopping) * 1000.0


def bare_to_paint(session, bare, address, env):
    """exec of the bare window to the first paint of the page, in ms."""
    env = program_renderer(env)
    with x11.Display(session.display) as display:
        display.watch_maps()
        started = time.monotonic()
        process = subprocess.Popen([bare, address], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            if display.wait_for_map("Bare", 60) is None:
                raise RuntimeError("the bare window did not appear")
            centre = (WIDTH // 2 - 2, HEIGHT // 2 - 2, 4, 4)
            painted = display.wait_for_pixels(display.last_mapped, centre, page_colour, 60)
            if painted is None:
                raise RuntimeError("the bare window did not paint the page")
        finally:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
    return (painted - started) * 1000.0


def load():
    return " ".join(f"{v:.2f}" for v in os.getloadavg())


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True, help="the staged program (with its local runtime)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--bare", help="the bare WebKitGTK window of the start-up benchmark")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="an extra variable for the program, to see what a setting costs")
    args = parser.parse_args()
    stage = os.path.dirname(os.path.abspath(args.program))
    mariadbd = os.path.join(stage, "local-runtime", "mariadb", "bin", "mariadbd")
    engine = os.path.join(stage, "local-runtime", "engine", "zentavo-engine")

    timelines = []
    closes = []
    results = {"close to gone": [], "server alone to READY=1": [], "plain SIGTERM stop": [],
               "bare window to first paint": []}
    httpd = serve_page()
    address = f"http://127.0.0.1:{httpd.server_address[1]}/"
    load_before = load()
    with Session("local-mode-bench") as session:
        env = session.environment(dict({"ZENTAVO_START_TRACE": "1",
                                        "WEBKIT_INSPECTOR_HTTP_SERVER": None},
                                       **dict(e.split("=", 1) for e in args.env)))
        local = os.path.join(session.data_home, "com.velmorant.zentavo", "local")
        one_run(session, args.program, env)  # the first start sets up; not counted
        for _ in range(args.runs):
            # The program and its peers take turns, so both meet the same load.
            timeline, close, gone = one_run(session, args.program, env)
            timelines.append(timeline)
            closes.append(close)
            results["close to gone"].append(gone)
            ready, stop = peers(mariadbd, engine, os.path.join(local, "mariadb.cnf"))
            results["server alone to READY=1"].append(ready)
            results["plain SIGTERM stop"].append(stop)
            if args.bare:
                results["bare window to first paint"].append(
                    bare_to_paint(session, args.bare, address, env))
    httpd.shutdown()

    def median(values):
        values = [v for v in values if v is not None]
        return statistics.median(values) if values else None

    print(f"local mode, warm start; median of {args.runs} runs; "
          f"load average {load_before} before, {load()} after")
    print("  timeline from exec (ms)")
    for name in timelines[0]:
        value = median(t[name] for t in timelines)
        print(f"    {name:34}" + (f"{value:9.0f}" if value is not None else "        -"))
    print("  close timeline from the close request (ms)")
    for name in closes[0]:
        value = median(c.get(name) for c in closes)
        if value is not None:
            print(f"    {name:34}{value:9.0f}")
    medians = {name: median(values) for name, values in results.items()}
    page = median(t["engine page painted (X)"] for t in timelines)
    committed = median(t["engine page committed"] for t in timelines)
    alone = medians["server alone to READY=1"]
    print(f"  {'exec to engine page painted':36}{page:9.0f} ms")
    if committed is not None:
        print(f"  {'exec to engine page committed':36}{committed:9.0f} ms")
    print(f"  {'server alone to READY=1':36}{alone:9.0f} ms")
    print(f"  {'ratio painted / server alone':36}{page / alone:9.2f}")
    if committed is not None:
        print(f"  {'ratio committed / server alone':36}{committed / alone:9.2f}")
    if medians["bare window to first paint"] is not None:
        bare = medians["bare window to first paint"]
        print(f"  {'bare window to first paint':36}{bare:9.0f} ms")
        print(f"  {'ratio painted / bare window':36}{page / bare:9.2f}")
    print(f"  {'close to gone':36}{medians['close to gone']:9.0f} ms")
    print(f"  {'plain SIGTERM stop, server + engine':36}{medians['plain SIGTERM stop']:9.0f} ms")
    print(f"  {'ratio close / plain stop':36}"
          f"{medians['close to gone'] / medians['plain SIGTERM stop']:9.2f}")
    print("goals: exec to engine page at most 1.5 x the server alone; "
          "close to gone at most 2 x the plain stop")


if __name__ == "__main__":
    main()
