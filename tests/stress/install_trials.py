#!/usr/bin/env python3
"""Reliability trial: an update install killed with SIGKILL at random moments.
Each trial installs an old release in place (with an older one beside it as
NAME.previous), runs the new release's installer with --passive --target and
kills its whole process group at a random moment of the run. The
installation folder must then be entirely the old or entirely the new
release (every file's digest compared), NAME.previous, when a rollback would
accept it, entirely one release too, and the next installer run must succeed,
leave nothing hidden behind and keep rollback working. Prints figures.

STAGE is the installation tree the build lays out (build/stage, with
libexec/exchange-folders); each release is that tree plus FILES files of an
engine application of realistic size, different in every release, so that
kills land in every stage: unpacking, flushing, moving the old previous
aside, the swap, and deleting the old previous.

Then the same number of rounds with two installers started against the same
folder at random moments of each other's run (two "Install and restart"
answers, or a run by hand beside the program's): both must finish, and the
installation must be the whole new release with a whole release as its
previous and nothing hidden left behind.

    install_trials.py STAGE [--trials N] [--pairs N] [--files N] [--seed S]"""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from folder_snapshot import snapshot  # noqa: E402
MAKE = os.path.join(SOURCE, "scripts", "make-installer")
OLDER, OLD, NEW = "0.5.76", "0.5.77", "0.5.78"


def release_tree(stage, root, version, files, seed):
    shutil.copytree(stage, root, symlinks=True)
    with open(os.path.join(root, "release"), "w") as out:
        out.write(version + "\n")
    random_bytes = random.Random(f"{seed}-{version}")
    app = os.path.join(root, "local-runtime", "engine", "app")
    for n in range(files):
        folder = os.path.join(app, f"package{n // 40:03d}")
        os.makedirs(folder, exist_ok=True)
        size = random_bytes.randint(200, 12000)
        with open(os.path.join(folder, f"module{n:05d}.py"), "wb") as out:
            out.write(f"# {version}\n".encode() + random_bytes.randbytes(size))
    return root


class Releases:
    def __init__(self, trees):
        self.snapshots = {version: snapshot(tree) for version, tree in trees.items()}

    def which(self, folder):
        """The release the folder holds entirely; "absent", or "mixed"."""
        found = snapshot(folder)
        if found is None:
            return "absent"
        return next((v for v, files in self.snapshots.items() if files == found), "mixed")


def group_alive(group):
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != "Z" and int(fields[2]) == group:
            return True
    return False


def wait_group_gone(group, timeout=30):
    deadline = time.monotonic() + timeout
    while group_alive(group):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def install_old(parent, trees):
    """The old release in place, the older one as its previous. Hard links to
    the release trees are enough (and quick): the installer only renames and
    deletes what is installed and unpacks into new files, and every check
    compares against digests taken before the first trial."""
    shutil.rmtree(parent, ignore_errors=True)
    os.makedirs(parent)
    target = os.path.join(parent, "zentavo")
    subprocess.run(["cp", "-al", trees[OLDER], target + ".previous"], check=True)
    subprocess.run(["cp", "-al", trees[OLD], target], check=True)
    os.chmod(target, 0o755)
    os.chmod(target + ".previous", 0o755)
    return target


def run_installer(installer, *args):
    return subprocess.run([installer, *args], capture_output=True, text=True, timeout=600)


def hidden(parent):
    return sorted(n for n in os.listdir(parent) if n.startswith("."))


def outcome(state, leftover):
    """Where the kill landed, told by what it left."""
    target, previous = state
    trash = any(".trash." in n for n in leftover)
    if target == OLD:
        return "old release, older one as previous (unpacking, flushing)" if previous == OLDER else \
               "old release, previous moved aside (before the swap)"
    if previous == "absent":
        return "new release, old one not yet kept (just after the swap)"
    return "new release, old one as previous (deleting the older one)" if trash else \
           "new release, old one as previous (finished)"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("stage")
    parser.add_argument("--trials", type=int, default=100)
    parser.add_argument("--pairs", type=int, default=None,
                        help="rounds with two installers at once (default: as many as --trials)")
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=None)
    options = parser.parse_args()
    if options.seed is None:
        options.seed = random.randrange(1 << 30)
    choose = random.Random(options.seed)
    helper = os.path.join(options.stage, "libexec", "exchange-folders")
    if not os.access(helper, os.X_OK) or not os.access(os.path.join(options.stage, "zentavo"), os.X_OK):
        print(f"{options.stage} is not a built installation tree (zentavo, libexec/exchange-folders)")
        return 1

    work = tempfile.mkdtemp(prefix="zv-install-trials-")
    try:
        trees = {v: release_tree(options.stage, os.path.join(work, f"tree-{v}"), v, options.files,
                                 options.seed) for v in (OLDER, OLD, NEW)}
        installer = os.path.join(work, f"zentavo-{NEW}.run")
        subprocess.run([MAKE, trees[NEW], NEW, installer], check=True)
        releases = Releases(trees)
        parent = os.path.join(work, "opt")

        # How long an uninterrupted update takes, and how long its replacing
        # stage. Unpacking takes most of the time, so half the kills fall
        # anywhere and half in the short replacing stage.
        durations, replacing = [], []
        for _ in range(2):
            target = install_old(parent, trees)
            began = time.monotonic()
            process = subprocess.Popen([installer, "--passive", "--target", target],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            for line in process.stdout:
                if "replacing the installation" in line:
                    replacing.append(time.monotonic() - began)
            if process.wait(timeout=600) != 0 or not replacing:
                print("an uninterrupted update failed")
                return 1
            durations.append(time.monotonic() - began)
        duration = max(durations)
        span = min(d - r for d, r in zip(durations, replacing))

        outcomes = {}
        finished_first = mixes = no_installation = failed_recoveries = stragglers = 0
        for trial in range(options.trials):
            target = install_old(parent, trees)
            previous = target + ".previous"
            process = subprocess.Popen([installer, "--passive", "--target", target],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                       text=True, start_new_session=True)
            if trial % 2:
                time.sleep(choose.uniform(0, duration))
            else:
                # Timed from the installer's own word that it is replacing,
                # as the time unpacking takes varies with the machine's load.
                for line in process.stdout:
                    if "replacing the installation" in line:
                        break
                time.sleep(choose.uniform(0, span))
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            code = process.wait(timeout=60)
            process.stdout.close()
            if not wait_group_gone(process.pid):
                stragglers += 1
            if code == 0:
                finished_first += 1

            state = (releases.which(target), releases.which(previous))
            leftover = hidden(parent)
            problems = []
            if state[0] == "absent":
                no_installation += 1
                problems.append("no installation")
            elif state[0] not in (OLD, NEW):
                mixes += 1
                problems.append(f"installation is {state[0]}")
            rollback_possible = os.access(os.path.join(previous, "zentavo"), os.X_OK)
            if rollback_possible and state[1] not in (OLDER, OLD):
                mixes += 1
                problems.append(f"previous is {state[1]}")
            if not problems:
                label = outcome(state, leftover)
                outcomes[label] = outcomes.get(label, 0) + 1

            # The next run finishes the update and clears every left-over;
            # going back to the previous release still works.
            again = run_installer(installer, "--passive", "--target", target)
            kept = releases.which(previous)
            if again.returncode != 0:
                problems.append(f"next run failed: {again.stderr.strip()}")
            elif releases.which(target) != NEW:
                problems.append("next run did not install the new release")
            elif hidden(parent):
                problems.append(f"left-overs after the next run: {hidden(parent)}")
            elif kept not in (OLDER, OLD, NEW, "absent"):
                problems.append(f"previous after the next run is {kept}")
            elif kept != "absent":
                back = run_installer(installer, "--rollback", "--target", target)
                if back.returncode != 0 or releases.which(target) != kept:
                    problems.append(f"rollback failed: {back.stderr.strip()}")
            if any(p.startswith(("next run", "left-overs", "previous after", "rollback"))
                   for p in problems):
                failed_recoveries += 1
            if problems:
                print(f"trial {trial}: " + "; ".join(problems))

        # Two installers at once, the second started at a random moment of
        # the first's run.
        pairs = options.trials if options.pairs is None else options.pairs
        broken = pair_failures = 0
        for pair in range(pairs):
            target = install_old(parent, trees)
            first = subprocess.Popen([installer, "--passive", "--target", target],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            time.sleep(choose.uniform(0, duration))
            second = subprocess.Popen([installer, "--passive", "--target", target],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            results = [(p.wait(timeout=600), p.stderr.read().strip()) for p in (first, second)]
            for p in (first, second):
                p.stderr.close()
            problems = [f"an installer failed: {why}" for code, why in results if code != 0]
            state = (releases.which(target), releases.which(target + ".previous"))
            if state[0] != NEW or state[1] not in (OLD, NEW):
                broken += 1
                problems.append(f"installation {state[0]}, previous {state[1]}")
            if hidden(parent):
                problems.append(f"left-overs: {hidden(parent)}")
            if problems:
                pair_failures += 1
                print(f"pair {pair}: " + "; ".join(problems))

        print(f"seed {options.seed}, {options.files} files per release, an uninterrupted "
              f"update takes {duration:.2f} s, its replacing stage {span:.2f} s")
        print(f"trials {options.trials}, installer finished before its kill {finished_first}")
        for label in sorted(outcomes):
            print(f"  {label}: {outcomes[label]}")
        print(f"mixed installations or previous ones {mixes}, no installation {no_installation}")
        print(f"recoveries {options.trials - failed_recoveries}, failed recoveries {failed_recoveries}")
        print(f"kills that left a process of the installer running {stragglers}")
        print(f"pairs of installers at once {pairs}, broken installations {broken}, "
              f"pairs with any fault {pair_failures}")
        ok = mixes == 0 and no_installation == 0 and failed_recoveries == 0 and stragglers == 0 \
            and broken == 0 and pair_failures == 0
        print(f"{1 if ok else 0} passed, {0 if ok else 1} failed")
        return 0 if ok else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
