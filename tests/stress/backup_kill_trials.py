#!/usr/bin/env python3
"""Reliability trial: backups and restores killed with SIGKILL at random
moments. After a killed backup the backup folder lists only complete backups
that read back whole (what the kill left is not listed, and the next backup
clears it) and the books are untouched. After a killed restore the books are
wholly the old ones or wholly the restored ones, never neither, and the next
start opens them. Prints the figures.

    backup_kill_trials.py HELPER MARIADB_DIR [--trials N] [--rows R] [--seed S]

HELPER (zv-backup-helper) stands in for the program: each run does one step
on real MariaDB servers and does first what the program's start does."""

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


def run(helper, *args, timeout=300):
    done = subprocess.run([helper, *args], capture_output=True, text=True, timeout=timeout)
    line = done.stdout.strip().splitlines()[-1] if done.stdout.strip() else ""
    if done.returncode != 0:
        raise SystemExit(f"{args[0]} failed: {line} {done.stderr.strip()}")
    return line


def killed_run(helper, args, after):
    """Starts a step and kills it (its whole group) after `after` seconds;
    whether it had finished by then."""
    process = subprocess.Popen([helper, *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True, start_new_session=True)
    try:
        process.wait(timeout=after)
        return True
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        return False


def timed(helper, *args):
    started = time.monotonic()
    line = run(helper, *args)
    return line, time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("helper")
    parser.add_argument("mariadb")
    parser.add_argument("--trials", type=int, default=20)
    parser.add_argument("--rows", type=int, default=20000)
    parser.add_argument("--seed", type=int, default=None)
    options = parser.parse_args()
    seed = options.seed if options.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    root = tempfile.mkdtemp(prefix="zv-backup-trials-")
    local, folder = os.path.join(root, "local"), os.path.join(root, "backups")
    helper, mariadb = options.helper, options.mariadb
    figures = {"backup kills": 0, "backups finished anyway": 0, "restore kills": 0,
               "restores finished anyway": 0, "books old after a restore kill": 0,
               "books restored after a restore kill": 0, "left-overs seen": 0}
    try:
        run(helper, "setup", mariadb, local, str(options.rows))
        made, backup_seconds = timed(helper, "backup", mariadb, local, folder)
        good = made.split()[1]
        saved = options.rows
        run(helper, "add", mariadb, local, "100")
        books = saved + 100
        _, restore_seconds = timed(helper, "restore", mariadb, local, folder, good)
        books = saved
        print(f"seed {seed}; {options.rows} bills; a whole backup run takes {backup_seconds:.1f} s, "
              f"a restore run {restore_seconds:.1f} s")

        for trial in range(options.trials):
            if trial % 2 == 0:
                figures["backup kills"] += 1
                if killed_run(helper, ["backup", mariadb, local, folder],
                              rng.uniform(0, backup_seconds * 1.1)):
                    figures["backups finished anyway"] += 1
                report = json.loads(run(helper, "check", mariadb, local, folder))
                assert report["bills"] == books, (trial, report, books)
            else:
                # The books differ from the backup, so that the outcome shows.
                run(helper, "add", mariadb, local, "100")
                before = books + 100
                figures["restore kills"] += 1
                if killed_run(helper, ["restore", mariadb, local, folder, good],
                              rng.uniform(0, restore_seconds * 1.1)):
                    figures["restores finished anyway"] += 1
                report = json.loads(run(helper, "check", mariadb, local, folder))
                assert report["bills"] in (before, saved), (trial, report, before, saved)
                books = report["bills"]
                figures["books old after a restore kill" if books == before
                        else "books restored after a restore kill"] += 1
            for listed in report["backups"]:
                assert listed["ok"], (trial, listed)
            if report["others"]:
                figures["left-overs seen"] += 1
                # Never a backup's name: only temporary files, which the next backup clears.
                for name in report["others"]:
                    assert name.startswith(".zentavo-books-") or name.endswith(".sql.gz"), name
            states = [n for n in os.listdir(local) if n.startswith("database.restore-new")]
            assert not states, (trial, states)

        # The next backup clears what the kills left.
        run(helper, "backup", mariadb, local, folder)
        report = json.loads(run(helper, "check", mariadb, local, folder))
        assert not report["others"], report
        assert all(b["ok"] for b in report["backups"]), report
        for name, value in figures.items():
            print(f"{name}: {value}")
        print(f"backups listed at the end: {len(report['backups'])}, all read back whole; "
              f"books open with {report['bills']} bills")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
