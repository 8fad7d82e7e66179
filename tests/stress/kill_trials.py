#!/usr/bin/env python3
"""Reliability trial: the program killed with SIGKILL at random moments of the
local start and while local mode runs, and the books' server killed (or
frozen, then killed) under the running program while bills are recorded.
After each kill of the program the next start must recover (the left-over
server put away, no stale lock); after each kill of the server the program
must start it again and take bills again within its budget; no committed row
may be lost, and nothing of the killed run may be left running. The program
is killed alone (as a crash or kill -9 ends it: its server and engine get
only the death signal it set up) or with its whole process group. Prints
figures.

    kill_trials.py HELPER MARIADB_DIR ENGINE [--trials N] [--seed S]

HELPER stands in for the program (it runs the real local start and waits to
be killed); every start of the demo engine commits one row (its start count)
to the books database before it answers, so a start that printed its address
committed a row. While local mode runs, the trial records bills through the
engine one after another; a bill the engine acknowledged is committed, and
every one of them must be in the books after the kills."""

import argparse
import http.client
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

from trial_processes import live_processes


def runtime_processes(local_data):
    """Processes of this trial's runtime: their command line or working
    folder names the local-data folder."""
    return [pid for pid, args, cwd, _ in live_processes()
            if local_data in args or cwd.startswith(local_data)]


def start(helper, mariadb, engine, local_data):
    return subprocess.Popen([helper, mariadb, engine, local_data], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True, start_new_session=True)


class StartFailed(Exception):
    pass


def wait_ready(process, timeout):
    """The engine's address once the start printed it, None while it has not
    answered by the timeout; StartFailed when the start gave up."""
    deadline = time.monotonic() + timeout
    os.set_blocking(process.stdout.fileno(), False)
    line = ""
    while time.monotonic() < deadline:
        chunk = process.stdout.readline()
        if chunk:
            line += chunk
            if line.endswith("\n"):
                if line.startswith("failed"):
                    raise StartFailed(line.strip())
                return line.split()[0]
        elif process.poll() is not None:
            raise StartFailed(f"the start ended with {process.returncode} before it answered")
        time.sleep(0.01)
    return None


class BillWriter(threading.Thread):
    """Records bills one after another until stopped, going on after a
    refusal as a till would (the engine answers 503 while its books are
    away); counts those the engine acknowledged."""

    def __init__(self, url):
        super().__init__(daemon=True)
        self.url = url.rstrip("/") + "/api/bills"
        self.acknowledged = 0
        self.stopping = threading.Event()

    def run(self):
        body = json.dumps({"party": "Kill trial", "amount": "1.00"}).encode()
        while not self.stopping.is_set():
            request = urllib.request.Request(self.url, data=body, method="POST",
                                             headers={"Content-Type": "application/json"})
            try:
                with urllib.request.urlopen(request, timeout=10) as answer:
                    if json.load(answer).get("ok"):
                        self.acknowledged += 1
            except (OSError, ValueError, http.client.HTTPException):
                # Refused, or cut off by the engine's end: not acknowledged.
                self.stopping.wait(0.02)


def server_pid(local_data):
    """The books' server's id from its pid file, or None."""
    try:
        with open(os.path.join(local_data, "database.pid")) as pid_file:
            pid = int(pid_file.read().strip())
    except (OSError, ValueError):
        return None
    return pid if pid in runtime_processes(local_data) else None


def kill_the_server(local_data, writer, freeze, budget):
    """Kills the running server (frozen first when asked) under the running
    program: the seconds until bills were taken again, or None when they
    were not within the budget."""
    pid = server_pid(local_data)
    if pid is None:
        return None
    if freeze:
        os.kill(pid, signal.SIGSTOP)
        time.sleep(0.3)  # bills wait on it meanwhile
    killed = time.monotonic()
    before = writer.acknowledged
    os.kill(pid, signal.SIGKILL)
    while time.monotonic() - killed < budget:
        if writer.acknowledged > before + 3:
            return time.monotonic() - killed
        time.sleep(0.02)
    return None


def start_count(url):
    page = urllib.request.urlopen(url, timeout=10).read().decode()
    found = re.search(r"this is start number (\d+)\.", page)
    return int(found.group(1)) if found else None


def bill_count(url):
    with urllib.request.urlopen(url.rstrip("/") + "/api/bills/count", timeout=10) as answer:
        return json.load(answer)["bills"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("helper")
    parser.add_argument("mariadb")
    parser.add_argument("engine")
    parser.add_argument("--trials", type=int, default=100)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    options = parser.parse_args()
    options.helper, options.mariadb, options.engine = (
        os.path.abspath(p) for p in (options.helper, options.mariadb, options.engine))
    rng = random.Random(options.seed)

    root = tempfile.mkdtemp(prefix="zv-kill-trials-")
    local_data = os.path.join(root, "local")
    committed = failed_recoveries = left_behind = 0
    killed_before_ready = bills_acknowledged = 0
    alone_kills = early_alone_kills = server_kills = server_not_back = 0
    back_after = []
    failures = []
    try:
        for trial in range(options.trials):
            process = start(options.helper, options.mariadb, options.engine, local_data)
            # Anywhere from the very start to a while after the engine answers.
            # (the first start also builds the database; a warm one takes a
            # fraction of a second, so half the kills aim inside it).
            if trial == 0:
                delay = rng.uniform(0, 6.0)
            else:
                delay = rng.uniform(0, 0.4) if rng.random() < 0.5 else rng.uniform(0, 2.5)
            # The program alone, as a crash ends it; or its whole group.
            alone = trial > 0 and rng.random() < 0.5
            # Once it runs, its books' server dies under it in some trials.
            server_dies = trial > 0 and rng.random() < 0.4
            if server_dies:
                delay = 60
            elif alone and rng.random() < 0.7:
                delay = rng.uniform(0, 0.4)  # early in a warm start: the server still starting
            writer = None
            try:
                url = wait_ready(process, delay)
            except StartFailed as failure:
                url = None
                failed_recoveries += 1
                failures.append(f"trial {trial}: {failure}")
            else:
                if url:
                    committed += 1
                    writer = BillWriter(url)  # local mode running, recording bills
                    writer.start()
                    time.sleep(rng.uniform(0, 0.5))
                    if server_dies:
                        server_kills += 1
                        back = kill_the_server(local_data, writer, rng.random() < 0.5, 30)
                        if back is None:
                            server_not_back += 1
                            failures.append(f"trial {trial}: bills were not taken again after "
                                            "the server's death")
                        else:
                            back_after.append(back)
                            committed += 1  # the engine's restart commits its start row
                else:
                    killed_before_ready += 1
            if process.poll() is None:
                if alone:
                    alone_kills += 1
                    early_alone_kills += url is None
                    os.kill(process.pid, signal.SIGKILL)
                else:
                    os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            if writer:
                writer.stopping.set()
                writer.join(30)
                bills_acknowledged += writer.acknowledged
            # The killed run's server and engine follow it within seconds.
            deadline = time.monotonic() + 20
            while runtime_processes(local_data) and time.monotonic() < deadline:
                time.sleep(0.1)
            if runtime_processes(local_data):
                left_behind += 1
        # The next start recovers and finds every committed row.
        process = start(options.helper, options.mariadb, options.engine, local_data)
        found = bills_found = None
        try:
            url = wait_ready(process, 120)
        except StartFailed as failure:
            url = None
            failures.append(f"the last start: {failure}")
        if url is None:
            failed_recoveries += 1
        else:
            found = start_count(url)
            bills_found = bill_count(url)
            committed += 1  # this start's own row
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        deadline = time.monotonic() + 20
        while runtime_processes(local_data) and time.monotonic() < deadline:
            time.sleep(0.1)
        left_over = len(runtime_processes(local_data))
    finally:
        for pid in runtime_processes(local_data):
            os.kill(pid, signal.SIGKILL)
        shutil.rmtree(root, ignore_errors=True)

    lost = max(0, committed - (found or 0))
    bills_lost = max(0, bills_acknowledged - (bills_found or 0))
    print(f"seed {options.seed}")
    print(f"trials {options.trials}, killed before the engine answered {killed_before_ready}")
    print(f"recoveries {options.trials + 1 - failed_recoveries}, failed recoveries {failed_recoveries}")
    for failure in failures:
        print(f"  {failure}")
    print(f"start rows committed {committed}, found {found}, lost {lost}")
    print(f"bills acknowledged {bills_acknowledged}, found {bills_found}, lost {bills_lost}")
    print(f"program killed alone {alone_kills} (before the engine answered {early_alone_kills}), "
          f"with its group {options.trials - alone_kills}")
    slowest = f", slowest {max(back_after):.2f} s" if back_after else ""
    print(f"servers killed under the program {server_kills}, bills not taken again "
          f"{server_not_back}{slowest}")
    print(f"runs that left a process behind {left_behind}, left at the end {left_over}")
    ok = (failed_recoveries == 0 and lost == 0 and bills_lost == 0 and left_behind == 0
          and left_over == 0 and server_not_back == 0)
    print(f"{1 if ok else 0} passed, {0 if ok else 1} failed")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
