#!/usr/bin/env python3
"""Reliability trial: backups, restores and the weekly check killed with
SIGKILL at random moments. What is killed: the program with its whole group;
the program alone early in the start of a restore's or check's scratch
server (as a crash ends it: its children get only what it set up); the
books' server under a backup, a restore or a check; a scratch server under a
restore or a check. A server is frozen (SIGSTOP) for a while before it is
killed in half of those trials.

After each trial: the books hold every bill they held (a killed restore
leaves them wholly the old ones or wholly the restored ones, never neither,
and the next start opens them); the backup folder lists only complete
backups that read back whole (what a kill left is not listed, and the next
backup clears it), and a backup a step reported made is listed; a check that
could not run leaves a good backup's verdict alone; and nothing of the
killed run is left running (servers, scratch servers, the set-up tool, dump,
client, guard processes). Prints the figures.

    backup_kill_trials.py HELPER MARIADB_DIR [--trials N] [--rows R] [--seed S]
                         [--verbose]

HELPER (zv-backup-helper) stands in for the program: each run does one step
on real MariaDB servers and does first what the program's start does. The
trials go through the kinds in a fixed order (so that any run of at least
as many trials as there are kinds tries each), with seeded random moments."""

import argparse
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from trial_processes import live_processes

# (step, what is killed), in the order the trials take them.
KINDS = [
    ("backup", "group"), ("restore", "group"),
    ("backup", "books server"), ("restore", "books server"),
    ("backup", "group"), ("restore", "group"),
    ("weekly", "books server"), ("weekly", "scratch server"),
    ("backup", "group"), ("restore", "group"),
    ("restore", "scratch server"), ("restore", "program early"),
    ("weekly", "program early"), ("weekly", "group"),
]

# How long a step whose server was killed may take to give up: a step that
# hangs on a dead or frozen server is a fault.
STEP_LIMIT = 120


class Runs:
    """The sessions of every run of the helper: each starts one, and its
    children (servers, the set-up tool, dump, client, guards) stay in it."""

    def __init__(self, root):
        self.root = root
        self.sessions = set()

    def processes(self):
        """Processes left of any run: in a run's session, or naming the
        trial's folder in their command line or working folder."""
        return [(pid, args) for pid, args, cwd, session in live_processes()
                if pid != os.getpid() and (session in self.sessions or self.root in args
                                           or cwd.startswith(self.root))]

    def start(self, helper, args):
        process = subprocess.Popen([helper, *args], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True,
                                   start_new_session=True)
        self.sessions.add(process.pid)
        return process

    def run(self, helper, *args, timeout=300):
        process = self.start(helper, args)
        try:
            out, _ = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            raise SystemExit(f"{args[0]} did not end within {timeout} s")
        line = out.strip().splitlines()[-1] if out.strip() else ""
        if process.returncode != 0:
            raise SystemExit(f"{args[0]} failed: {line}")
        return line

    def all_gone(self, limit=20):
        """Whether nothing of any run is left within the limit (the kernel
        and the guards end what a killed run leaves, asynchronously)."""
        deadline = time.monotonic() + limit
        while self.processes() and time.monotonic() < deadline:
            time.sleep(0.05)
        return not self.processes()


def in_session(session, word):
    """A process of that session whose command line holds the word."""
    for pid, args, _, its_session in live_processes():
        if its_session == session and word in args:
            return pid
    return None


def wait_for(process, word, limit=60):
    """Waits until the run has a process whose command line holds the word;
    its id, or None when the run ended first."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline and process.poll() is None:
        pid = in_session(process.pid, word)
        if pid:
            return pid
        time.sleep(0.005)
    return None


def books_server(process, local):
    """The books' server of the run: its configuration is the books' own."""
    return wait_for(process, f"--defaults-file={os.path.join(local, 'mariadb.cnf')}")


def scratch_server(runs, process, step):
    """The run's scratch server (mariadbd, not the set-up tool) once it runs."""
    name = "database.restore-new.cnf" if step == "restore" else "database.check.cnf"
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and process.poll() is None:
        for pid, args in runs.processes():
            if (name in args and "mariadbd" in args.split(" ", 1)[0]
                    and "--bootstrap" not in args):
                return pid
        time.sleep(0.005)
    return None


def kill_server(pid, freeze, rng):
    try:
        if freeze:
            os.kill(pid, signal.SIGSTOP)
            time.sleep(rng.uniform(0.2, 1.0))  # the step waits on it meanwhile
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def finish(process):
    """Waits, bounded, for a step whose server was killed; its last line,
    or None when it hung (then it is killed)."""
    try:
        out, _ = process.communicate(timeout=STEP_LIMIT)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        return None
    return out.strip().splitlines()[-1] if out.strip() else ""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("helper")
    parser.add_argument("mariadb")
    parser.add_argument("--trials", type=int, default=len(KINDS) * 2)
    parser.add_argument("--rows", type=int, default=20000)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--verbose", action="store_true",
                        help="print what each step that failed after its server's death said")
    options = parser.parse_args()
    seed = options.seed if options.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    root = tempfile.mkdtemp(prefix="zv-backup-trials-")
    local, folder = os.path.join(root, "local"), os.path.join(root, "backups")
    helper, mariadb = os.path.abspath(options.helper), os.path.abspath(options.mariadb)
    runs = Runs(root)
    figures = {}
    failures = []

    def count(name):
        figures[name] = figures.get(name, 0) + 1

    try:
        runs.run(helper, "setup", mariadb, local, str(options.rows))
        seconds, busy_seconds, good = {}, {}, None
        for step in ("backup", "restore", "weekly"):
            # How long the step runs, and how long the part a kill should
            # meet: the dump, or the scratch server.
            started = time.monotonic()
            process = runs.start(helper, [step, mariadb, local, folder, *([good] if good else [])])
            found = (wait_for(process, "mariadb-dump") if step == "backup"
                     else scratch_server(runs, process, step))
            busy_started = time.monotonic()
            out, _ = process.communicate(timeout=300)
            assert process.returncode == 0, (step, out)
            seconds[step] = time.monotonic() - started
            # A part too short to be seen (on a busy machine): the whole step.
            busy_seconds[step] = time.monotonic() - (busy_started if found else started)
            if step == "backup":
                good = out.split()[1]
                runs.run(helper, "add", mariadb, local, "100")
            assert step != "weekly" or out.strip() == "checked", out
        saved = options.rows
        books = saved
        print(f"seed {seed}; {options.rows} bills; a whole backup run takes "
              f"{seconds['backup']:.2f} s (its dump {busy_seconds['backup']:.2f} s), a restore run "
              f"{seconds['restore']:.2f} s (its scratch server {busy_seconds['restore']:.2f} s), "
              f"a weekly check {seconds['weekly']:.2f} s ({busy_seconds['weekly']:.2f} s)")

        for trial in range(options.trials):
            step, target = KINDS[trial % len(KINDS)]
            freeze = target.endswith("server") and rng.random() < 0.5
            kind = f"{step}, {target}{' frozen first' if freeze else ''} killed"
            count(kind)
            before = books
            if step == "restore":
                # The books differ from the backup, so that the outcome shows.
                runs.run(helper, "add", mariadb, local, "100")
                before = books + 100
            args = {"backup": [step, mariadb, local, folder],
                    "restore": [step, mariadb, local, folder, good],
                    "weekly": [step, mariadb, local, folder]}[step]
            process = runs.start(helper, args)
            line = ""
            if target == "group":
                try:
                    out, _ = process.communicate(timeout=rng.uniform(0, seconds[step] * 1.1))
                    line = out.strip().splitlines()[-1] if out.strip() else ""
                    count(f"{step} finished before the kill")
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.communicate()
            elif target == "program early":
                # Alone, as a crash ends it, while its scratch server starts.
                if scratch_server(runs, process, step) is None:
                    count(f"{step} finished before the kill")
                else:
                    time.sleep(rng.uniform(0, 0.4))
                if process.poll() is None:
                    os.kill(process.pid, signal.SIGKILL)
                process.communicate()
            else:
                server = (books_server(process, local) if target == "books server"
                          else scratch_server(runs, process, step))
                if server is not None and step == "backup":
                    # The dump is what puts the server to work: a kill should meet it.
                    wait_for(process, "mariadb-dump")
                if server is not None:
                    # Anywhere in the step's busy part (the dump, the scratch
                    # server's life), or a little after it.
                    time.sleep(rng.uniform(0, busy_seconds[step] * 1.1))
                ended_first = server is None or process.poll() is not None
                if ended_first:
                    count(f"{step} finished before the kill")
                else:
                    kill_server(server, freeze, rng)
                line = finish(process)
                if line is None:
                    failures.append(f"trial {trial} ({kind}): the step did not end within "
                                    f"{STEP_LIMIT} s")
                    line = ""
                elif process.returncode != 0:
                    count(f"{step} ended with a failure after its server's death")
                    if options.verbose:
                        print(f"trial {trial} ({kind}): {line}")
                elif not ended_first:
                    count(f"{step} finished although its server was killed (after its use)")
            if line.startswith("not checked"):
                count("weekly checks that could not run (the verdict kept)")
            elif line.startswith("check failed"):
                failures.append(f"trial {trial} ({kind}): a check judged the backup: {line}")
            if not runs.all_gone():
                failures.append(f"trial {trial} ({kind}): left running: {runs.processes()}")
                for pid, _ in runs.processes():
                    os.kill(pid, signal.SIGKILL)

            report = json.loads(runs.run(helper, "check", mariadb, local, folder))
            if step == "restore":
                if report["bills"] not in (before, saved):
                    failures.append(f"trial {trial} ({kind}): {report['bills']} bills, "
                                    f"neither the old {before} nor the restored {saved}")
                books = report["bills"]
                count("books old after a restore trial" if books == before
                      else "books restored after a restore trial")
            elif report["bills"] != before:
                failures.append(f"trial {trial} ({kind}): {report['bills']} bills where the "
                                f"books held {before}")
            for listed in report["backups"]:
                if not listed["ok"]:
                    failures.append(f"trial {trial} ({kind}): listed but not whole: {listed}")
                if listed["checkFailed"]:
                    failures.append(f"trial {trial} ({kind}): a good backup marked failed: "
                                    f"{listed}")
            if line.startswith("made "):
                name = line.split()[1]
                if name not in [b["name"] for b in report["backups"]]:
                    failures.append(f"trial {trial} ({kind}): {name} was made but is not listed")
            if report["others"]:
                count("left-overs seen")
                # Never a backup's name: only temporary files, which the next backup clears.
                for name in report["others"]:
                    if not (name.startswith(".zentavo-books-") or name.endswith(".sql.gz")):
                        failures.append(f"trial {trial} ({kind}): {name} in the folder")
            states = [n for n in os.listdir(local) if n.startswith("database.restore-new")]
            if states:
                failures.append(f"trial {trial} ({kind}): {states} left after the next start")

        # The next backup clears what the kills left, and the check passes.
        runs.run(helper, "backup", mariadb, local, folder)
        checked = runs.run(helper, "weekly", mariadb, local, folder)
        if checked != "checked":
            failures.append(f"the last weekly check: {checked}")
        report = json.loads(runs.run(helper, "check", mariadb, local, folder))
        if report["others"]:
            failures.append(f"left in the folder at the end: {report['others']}")
        if not all(b["ok"] and not b["checkFailed"] for b in report["backups"]):
            failures.append(f"backups at the end: {report['backups']}")
        left_over = 0 if runs.all_gone() else len(runs.processes())
    finally:
        for pid, _ in runs.processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(root, ignore_errors=True)

    for name, value in sorted(figures.items()):
        print(f"{name}: {value}")
    print(f"backups listed at the end: {len(report['backups'])}, all read back whole; "
          f"books open with {report['bills']} bills (rows lost "
          f"{max(0, books - (report['bills'] or 0))}); processes left at the end {left_over}")
    for failure in failures:
        print(f"  {failure}")
    ok = not failures and left_over == 0 and report["bills"] == books
    print(f"{1 if ok else 0} passed, {0 if ok else 1} failed")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
