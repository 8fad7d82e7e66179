#!/usr/bin/env python3
"""Reliability trial of the Windows installer under Wine: an update killed at
random moments. Each trial lays out an old release in place (with an older
one beside it as NAME.previous), runs the new release's installer with /S
/TARGET (the update check's last run, without its wait and restart) and kills
it (SIGKILL: Wine ends a Windows process so, as a power cut or TerminateProcess
would) at a random moment of the run. The installation folder must then be
entirely the old or entirely the new release (every file's digest compared),
NAME.previous entirely one release when it is there, and the next installer
run must succeed, leave nothing hidden behind and keep /ROLLBACK working.

The Windows swap is two renames of whole folders (Windows cannot exchange
two folders in one step): a kill between them leaves no installation folder
for that instant, with both releases whole beside it, and the next run
finishes the swap. The trial counts such kills apart ("no installation").

Then rounds with two installers started against the same folder at random
moments of each other's run: both must finish, and the installation must be
the whole new release with a whole release as its previous, nothing left.
Last, updates onto a small disk of its own (a tmpfs, as root) that fills
before or while the new release is unpacked: each too small must be refused
with the free-room message, leaving the old release as it was and nothing
beside it; one at the edge may also install the new release whole.

BUILD is the Windows build folder (build-windows, with stage/zentavo.exe);
each release is that program plus FILES files of an engine application,
different in every release, so that kills land in every stage. WINEPREFIX
and the rest of Wine's environment come from the caller (scripts/test-windows).

    windows_install_trials.py BUILD [--trials N] [--pairs N] [--files N] [--seed S]"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import install_trials as linux_trials  # noqa: E402
import install_trial_runs as runs  # noqa: E402
BUILD_INSTALLER = os.path.join(SOURCE, "windows", "installer", "build-installer")
OLDER, OLD, NEW = "0.5.76", "0.5.77", "0.5.78"
WINE = shutil.which("wine64") or shutil.which("wine") or "/usr/lib/wine/wine64"
# The one file an installation has that its release tree has not.
UNINSTALLER = "uninstall.exe"


def release_tree(build, root, version, files, seed):
    """The Linux trial's release (its files of an engine application) made
    from the Windows program as a release ships it: without its debugging
    symbols, beside the WebView2 loader."""
    program = os.path.join(os.path.dirname(root), "program")
    if not os.path.isdir(program):
        os.makedirs(program)
        subprocess.run(["x86_64-w64-mingw32-strip", "-o", os.path.join(program, "zentavo.exe"),
                        os.path.join(build, "stage", "zentavo.exe")], check=True)
        shutil.copy(os.path.join(build, "stage", "WebView2Loader.dll"), program)
    return linux_trials.release_tree(program, root, version, files, seed)


class Releases(linux_trials.Releases):
    # Each installation gets an uninstaller beside the release's files.
    extra = (UNINSTALLER,)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def install_old(parent, trees):
    """The old release in place, the older one as its previous, as hard
    links to the release trees: the installer only renames and deletes what
    is installed and unpacks into new files."""
    shutil.rmtree(parent, ignore_errors=True)
    os.makedirs(parent)
    target = os.path.join(parent, "Zentavo")
    subprocess.run(["cp", "-al", trees[OLDER], target + ".previous"], check=True)
    subprocess.run(["cp", "-al", trees[OLD], target], check=True)
    return target


def start(installer, *args):
    return subprocess.Popen([WINE, installer, *args], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True, start_new_session=True)


def run(installer, *args):
    process = start(installer, *args)
    output, _ = process.communicate(timeout=600)
    return process.returncode, output.strip().splitlines()[-1:] or [""]


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


hidden = runs.hidden


class Updates:
    """How this trial starts the installer under Wine and reads its end (its
    last line of output: the installer writes no error stream)."""

    def __init__(self, installer, releases):
        self.installer = installer
        self.releases = releases

    def start(self, target, own_session=True):
        # Always a session of its own: the kill ends Wine's whole group.
        return start(self.installer, "/S", "/TARGET", windows_path(target))

    def update(self, target):
        code, why = run(self.installer, "/S", "/TARGET", windows_path(target))
        return code, why[0]

    def rollback(self, target):
        code, why = run(self.installer, "/S", "/ROLLBACK", "/TARGET", windows_path(target))
        return code, why[0]

    start_beside = start

    @staticmethod
    def finish(process):
        output, _ = process.communicate(timeout=600)
        return process.returncode, (output.strip().splitlines() or [""])[-1]

    @staticmethod
    def kill_delay(choose, trial, span):
        # Every other one within the renames' few milliseconds.
        return choose.uniform(0, span / 2 if trial % 4 else 0.03)

    @staticmethod
    def gone(pid):
        deadline = time.monotonic() + 30
        while alive(pid) and time.monotonic() < deadline:
            time.sleep(0.01)
        return not alive(pid)

    def absent(self, parent, leftover):
        whole = [self.releases.which(os.path.join(parent, n)) for n in leftover
                 if ".outgoing" in n or ".ready." in n]
        if sorted(whole) != sorted([OLD, NEW]):
            return f"no installation, and beside it {leftover} holding {whole}", True
        return None, False

    @staticmethod
    def previous_whole(previous, release):
        return release in (OLDER, OLD, "absent")

    @staticmethod
    def outcome(state, leftover):
        return outcome(state, leftover)


def outcome(state, leftover):
    """Where the kill landed, told by what it left."""
    target, previous = state
    trash = any(".trash." in n for n in leftover)
    ready = any(".ready." in n for n in leftover)
    if target == OLD:
        if previous == OLDER:
            return "old release, older one as previous (unpacked and ready)" if ready else \
                   "old release, older one as previous (unpacking)"
        return "old release, previous moved aside (before the swap)"
    if target == "absent":
        return "no installation, both releases whole beside it (between the two renames)"
    if previous == "absent":
        return "new release, old one not yet kept (just after the swap)"
    return "new release, old one as previous (deleting the older one)" if trash else \
           "new release, old one as previous (finished)"


def full_disk_rounds(installer, trees, releases, work):
    """Updates onto a disk too small for the new release beside the old:
    one the installer sees coming (too little room before it starts), and
    ones that fill the disk part-way through unpacking or while it writes
    its uninstaller. Each must end with the free-room message, the old
    release and its previous one in place and nothing left beside them."""
    result = {"rounds": 0, "refused": 0, "installed": 0, "faults": 0, "left": 0, "skipped": ""}
    if os.geteuid() != 0 or not shutil.which("mount"):
        result["skipped"] = "skipped: a small disk of its own needs root to mount"
        return result
    def kib(folder):
        return int(subprocess.run(["du", "-sk", folder], capture_output=True, text=True,
                                  check=True).stdout.split()[0])
    used = kib(trees[OLD]) + kib(trees[OLDER])
    # Room left for the new release: none to speak of, a half, all of it
    # but a little (each too little: refused), and about what it takes, at
    # the edge of the check before unpacking (refused, or installed whole).
    new_kib = kib(trees[NEW])
    for spare, must_refuse in ((64, True), (new_kib // 2, True), (new_kib - 16, True),
                               (new_kib + 24, False), (new_kib + 96, False)):
        disk = os.path.join(work, f"disk-{spare}")
        os.makedirs(disk)
        # tmpfs counts pages: a page more for each folder and file.
        size = used + spare + 4 * (len(os.listdir(trees[OLD])) + 2) + 8192
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}k", "tmpfs", disk],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            result["skipped"] = f"skipped: no small disk ({mounted.stderr.strip()})"
            return result
        try:
            parent = os.path.join(disk, "Programs")
            os.makedirs(parent)
            target = os.path.join(parent, "Zentavo")
            shutil.copytree(trees[OLDER], target + ".previous")
            shutil.copytree(trees[OLD], target)
            # Fill what is left to the spare room wanted.
            free = os.statvfs(disk).f_bavail * os.statvfs(disk).f_frsize // 1024
            if free > spare:
                with open(os.path.join(disk, "filler"), "wb") as out:
                    out.write(b"\0" * ((free - spare) * 1024))
            result["rounds"] += 1
            code, last = run(installer, "/S", "/TARGET", windows_path(target))
            state = (releases.which(target), releases.which(target + ".previous"))
            if code == 2 and "not enough free room" in last[0] and state == (OLD, OLDER):
                result["refused"] += 1
            elif code == 0 and not must_refuse and state == (NEW, OLD):
                result["installed"] += 1
            else:
                result["faults"] += 1
                print(f"full disk, {spare} KiB spare: exit {code}, {last[0]}; "
                      f"installation {state[0]}, previous {state[1]}")
            if hidden(parent):
                result["left"] += 1
                print(f"full disk, {spare} KiB spare: left {hidden(parent)}")
        finally:
            subprocess.run(["umount", disk], check=False)
    return result


def main():
    options, choose = runs.parse_options(
        "build", trials=30, files=1000,
        pairs_help="rounds with two installers at once (default: a quarter of --trials)")
    if not os.path.isfile(os.path.join(options.build, "stage", "zentavo.exe")):
        print(f"{options.build} holds no built stage/zentavo.exe")
        return 1
    os.environ.setdefault("WINEDEBUG", "-all")
    # No menu entries on this computer for the shortcuts the installer makes.
    overrides = os.environ.get("WINEDLLOVERRIDES", "")
    if "winemenubuilder" not in overrides:
        os.environ["WINEDLLOVERRIDES"] = (overrides + ";" if overrides else "") + "winemenubuilder.exe=d"

    work = tempfile.mkdtemp(prefix="zv-windows-install-trials-")
    try:
        trees = {v: release_tree(options.build, os.path.join(work, f"tree-{v}"), v, options.files,
                                 options.seed) for v in (OLDER, OLD, NEW)}
        installer = os.path.join(work, f"Zentavo-Setup-{NEW}.exe")
        subprocess.run([BUILD_INSTALLER, trees[NEW], NEW, installer], check=True,
                       stderr=subprocess.DEVNULL)
        releases = Releases(trees)
        parent = os.path.join(work, "Programs")

        updates = Updates(installer, releases)
        pairs = max(1, options.trials // 4) if options.pairs is None else options.pairs
        ran = runs.run_all(updates, lambda: install_old(parent, trees), releases,
                           (OLDER, OLD, NEW), options.trials, pairs, choose, check_release=True)
        if ran is None:
            return 1
        duration, span, kills, two = ran

        disk = full_disk_rounds(installer, trees, releases, work)

        load = os.getloadavg()
        print(f"seed {options.seed}, {options.files} files per release, an uninterrupted "
              f"update takes {duration:.2f} s under Wine, its replacing stage {span:.2f} s; "
              f"load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
        print(f"trials {options.trials}, installer finished before its kill {kills.finished_first}")
        for label in sorted(kills.outcomes):
            print(f"  {label}: {kills.outcomes[label]}")
        print(f"mixed installations or previous ones {kills.mixes}, "
              f"no installation {kills.no_installation} "
              f"(each put right by the next run unless counted below)")
        print(f"recoveries {options.trials - kills.failed_recoveries}, "
              f"failed recoveries {kills.failed_recoveries}")
        print(f"kills that left the installer running {kills.stragglers}")
        print(f"pairs of installers at once {pairs}, broken installations {two.broken}, "
              f"pairs with any fault {two.pair_failures}")
        print(f"updates onto a small disk {disk['rounds']}: refused with the free-room message and "
              f"the old release kept {disk['refused']}, installed whole {disk['installed']}, "
              f"anything else {disk['faults']}, left-overs {disk['left']}"
              + (f" ({disk['skipped']})" if disk["skipped"] else ""))
        ok = kills.mixes == 0 and kills.failed_recoveries == 0 and kills.stragglers == 0 \
            and two.broken == 0 and two.pair_failures == 0 and disk["faults"] == 0 \
            and disk["left"] == 0
        print(f"{1 if ok else 0} passed, {0 if ok else 1} failed")
        return 0 if ok else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
