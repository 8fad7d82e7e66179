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

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from folder_snapshot import snapshot  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import install_trial_runs as runs  # noqa: E402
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
    # Files an installation has that its release tree has not.
    extra = ()

    def __init__(self, trees):
        self.snapshots = {version: snapshot(tree) for version, tree in trees.items()}

    def which(self, folder):
        """The release the folder holds entirely; "absent", or "mixed"."""
        found = snapshot(folder)
        if found is None:
            return "absent"
        for name in self.extra:
            found.pop(name, None)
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


hidden = runs.hidden


class Updates:
    """How this trial starts the installer and reads its end."""

    def __init__(self, installer):
        self.installer = installer

    def start(self, target, own_session=True):
        return subprocess.Popen([self.installer, "--passive", "--target", target],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                start_new_session=own_session)

    def run(self, *args):
        done = subprocess.run([self.installer, *args], capture_output=True, text=True, timeout=600)
        return done.returncode, done.stderr.strip()

    def update(self, target):
        return self.run("--passive", "--target", target)

    def rollback(self, target):
        return self.run("--rollback", "--target", target)

    def start_beside(self, target):
        return subprocess.Popen([self.installer, "--passive", "--target", target],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

    @staticmethod
    def finish(process):
        code = process.wait(timeout=600)
        why = process.stderr.read().strip()
        process.stderr.close()
        return code, why

    @staticmethod
    def kill_delay(choose, trial, span):
        return choose.uniform(0, span)

    gone = staticmethod(wait_group_gone)

    @staticmethod
    def absent(parent, leftover):
        return "no installation", False

    @staticmethod
    def previous_whole(previous, release):
        rollback_possible = os.access(os.path.join(previous, "zentavo"), os.X_OK)
        return not rollback_possible or release in (OLDER, OLD)

    @staticmethod
    def outcome(state, leftover):
        return outcome(state, leftover)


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
    options, choose = runs.parse_options(
        "stage", trials=100, files=2000,
        pairs_help="rounds with two installers at once (default: as many as --trials)")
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

        updates = Updates(installer)
        pairs = options.trials if options.pairs is None else options.pairs
        ran = runs.run_all(updates, lambda: install_old(parent, trees), releases,
                           (OLDER, OLD, NEW), options.trials, pairs, choose, check_release=False)
        if ran is None:
            return 1
        duration, span, kills, two = ran

        print(f"seed {options.seed}, {options.files} files per release, an uninterrupted "
              f"update takes {duration:.2f} s, its replacing stage {span:.2f} s")
        print(f"trials {options.trials}, installer finished before its kill {kills.finished_first}")
        for label in sorted(kills.outcomes):
            print(f"  {label}: {kills.outcomes[label]}")
        print(f"mixed installations or previous ones {kills.mixes}, "
              f"no installation {kills.no_installation}")
        print(f"recoveries {options.trials - kills.failed_recoveries}, "
              f"failed recoveries {kills.failed_recoveries}")
        print(f"kills that left a process of the installer running {kills.stragglers}")
        print(f"pairs of installers at once {pairs}, broken installations {two.broken}, "
              f"pairs with any fault {two.pair_failures}")
        ok = kills.mixes == 0 and kills.no_installation == 0 and kills.failed_recoveries == 0 \
            and kills.stragglers == 0 and two.broken == 0 and two.pair_failures == 0
        print(f"{1 if ok else 0} passed, {0 if ok else 1} failed")
        return 0 if ok else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
