"""Local-mode benchmark of the real program under a private Xvfb, on a warm
local-data folder (set up by a first run that is not counted):

- exec to engine page: from exec until the main window shows the engine's
  page (read through the web view's inspector every 20 ms, so the figure is
  late by up to about that much);
- the server alone to READY=1: Debian's mariadbd started by hand with the
  same folder's mariadb.cnf, from exec until it says READY=1 on its
  notification socket (the peer figure the start cannot beat);
- close to gone: from the window's close request until the program and
  every process it started (web processes, the engine, the database server
  after its clean shutdown) have ended.

Prints medians of several runs and the ratio of the first two; passes or
fails nothing."""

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
from zvtest import inspector, procstat  # noqa: E402
from zvtest.session import Session, wait_until  # noqa: E402


def engine_page_reached(session, process, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError("the program ended before the engine's page")
        try:
            url = inspector.evaluate(session.inspector_port, "location.href", timeout=2)
        except inspector.InspectorError:
            url = ""
        if url.startswith("http://127.0.0.1:"):
            return time.monotonic()
        time.sleep(0.02)
    raise RuntimeError("the engine's page did not appear")


def tree_of(pid):
    return [pid] + procstat.descendants(pid)


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


def one_run(session, program, env):
    started = time.monotonic()
    process = subprocess.Popen([program], env=env, cwd=session.home, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        page = engine_page_reached(session, process, 120)
        time.sleep(1)  # the page settles; the processes are all there
        processes = tree_of(process.pid)
        window = session.main_window(timeout=30)
        closing = time.monotonic()
        session.request_close(window)
        while any(alive(p) for p in processes):
            if time.monotonic() - closing > 60:
                raise RuntimeError("the program's processes did not end")
            time.sleep(0.005)
        gone = time.monotonic()
        process.wait(timeout=10)
        return (page - started) * 1000.0, (gone - closing) * 1000.0
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def server_alone(mariadbd, cnf):
    """exec to READY=1 of the server on the folder's own configuration."""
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
        finally:
            server.send_signal(signal.SIGTERM)
            server.wait(timeout=60)
    os.unlink(path)
    os.rmdir(folder)
    return (ready - started) * 1000.0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True, help="the staged program (with its local runtime)")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    stage = os.path.dirname(os.path.abspath(args.program))
    mariadbd = os.path.join(stage, "local-runtime", "mariadb", "bin", "mariadbd")

    results = {"exec to engine page": [], "server alone to READY=1": [], "close to gone": []}
    with Session("local-mode-bench") as session:
        env = session.environment()
        local = os.path.join(session.data_home, "com.velmorant.zentavo", "local")
        one_run(session, args.program, env)  # the first start sets up; not counted
        for _ in range(args.runs):
            page, gone = one_run(session, args.program, env)
            results["exec to engine page"].append(page)
            results["close to gone"].append(gone)
            results["server alone to READY=1"].append(
                server_alone(mariadbd, os.path.join(local, "mariadb.cnf")))

    print(f"local mode, warm start; median of {args.runs} runs")
    medians = {name: statistics.median(values) for name, values in results.items()}
    for name, value in medians.items():
        print(f"  {name:28}{value:9.0f} ms")
    print(f"  {'ratio page / server alone':28}"
          f"{medians['exec to engine page'] / medians['server alone to READY=1']:9.2f}")
    print("goals: exec to engine page at most 1.5 x the server alone; close to gone at most 2000 ms")


if __name__ == "__main__":
    main()
