"""The self-contained Linux installer made by scripts/make-installer: it
replaces an installation beside itself, keeps the previous one, refuses
places it must not touch and leaves nothing half-installed."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time

import pytest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
MAKE = os.path.join(SOURCE, "scripts", "make-installer")
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from folder_snapshot import snapshot  # noqa: E402


# The swap helper the build ships in the installation tree (CTest names it).
HELPER = os.environ.get("ZV_EXCHANGE_FOLDERS", "")


def tree(root, version, helper=None):
    """A release tree; with helper, the program at libexec/exchange-folders."""
    os.makedirs(os.path.join(root, "local-runtime", "engine"))
    with open(os.path.join(root, "zentavo"), "w") as out:
        out.write(f"#!/bin/sh\necho {version}\n")
    os.chmod(os.path.join(root, "zentavo"), 0o755)
    with open(os.path.join(root, "local-runtime", "engine", "zentavo-engine"), "w") as out:
        out.write(version)
    os.symlink("/usr/bin/env", os.path.join(root, "local-runtime", "env-link"))
    for n in range(6):
        with open(os.path.join(root, "local-runtime", "engine", f"part-{n}"), "w") as out:
            out.write(f"{version} part {n}\n")
    if helper:
        os.makedirs(os.path.join(root, "libexec"))
        shutil.copy(helper, os.path.join(root, "libexec", "exchange-folders"))
    return root


@pytest.fixture
def place():
    root = tempfile.mkdtemp(prefix="zv-installer-")
    os.chmod(root, 0o755)
    yield root
    shutil.rmtree(root, ignore_errors=True)


def make(place, version, helper=None):
    built = tree(os.path.join(place, f"tree-{version}"), version, helper)
    output = os.path.join(place, f"zentavo-{version}.run")
    subprocess.run([MAKE, built, version, output], check=True)
    return output


def run(installer, *args, user=None):
    command = [installer, *args]
    if user:
        command = ["setpriv", f"--reuid={user}", "--regid=nogroup", "--clear-groups", *command]
    return subprocess.run(command, capture_output=True, text=True, timeout=60)


def version_of(folder):
    return subprocess.run([os.path.join(folder, "zentavo")], capture_output=True,
                          text=True).stdout.strip()


def leftovers(parent):
    return [n for n in os.listdir(parent) if n.startswith(".")]


def needed_helper():
    assert HELPER and os.access(HELPER, os.X_OK), "set ZV_EXCHANGE_FOLDERS to the built helper"
    return HELPER


# A stand-in for a command the installer runs: it does the real thing, counts
# the call and, on call number $ZV_STOP_AT, kills the installer's whole
# process group - after the command for a rename (which happens whole or not
# at all), halfway through it for a removal (half the files gone).
COUNTED = """#!/bin/sh
n=$(( $(cat "$ZV_CALLS") + 1 )); echo "$n" > "$ZV_CALLS"
if [ "$n" = "$ZV_STOP_AT" ]; then
  {stop}
  kill -9 0
fi
exec {real} "$@"
"""
AFTER = '{real} "$@"'
HALFWAY = ('for a; do [ -d "$a" ] && find "$a" -type f | awk "NR % 2" | xargs -r {real} -f; '
           'done')


def counted(path, real, stop):
    with open(path, "w") as out:
        out.write(COUNTED.format(real=real, stop=stop.format(real=real)))
    os.chmod(path, 0o755)


def killed_at_each_step(place, installer, args, prepare, check):
    """Runs the installer once per state-changing command it runs (mv, rm,
    the swap helper), killed at that command, each time on a fresh copy
    made by prepare(); check(parent) judges what the kill left. Returns how
    many kills there were."""
    wrap = os.path.join(place, "wrap")
    os.makedirs(wrap, exist_ok=True)
    counted(os.path.join(wrap, "mv"), shutil.which("mv"), AFTER)
    counted(os.path.join(wrap, "rm"), shutil.which("rm"), HALFWAY)
    calls = os.path.join(place, "calls")
    for stop in range(1, 50):
        parent = prepare()
        with open(calls, "w") as out:
            out.write("0")
        environment = dict(os.environ, PATH=wrap + os.pathsep + os.environ["PATH"],
                           ZV_CALLS=calls, ZV_STOP_AT=str(stop))
        result = subprocess.run([installer, *args], capture_output=True, text=True,
                                timeout=60, env=environment, start_new_session=True)
        if result.returncode == 0:
            return stop - 1  # ran to its end: every step has had its kill
        assert result.returncode == -9, (stop, result.stderr)
        check(parent, stop)
    raise AssertionError("the installer never finished")


@pytest.mark.parametrize("swap", ["helper", "renames"])
def test_update_replaces_the_installation_and_keeps_the_previous(place, swap):
    # With the swap helper in the tree, and without it (an older release,
    # or a file system that cannot swap in one step): the same outcome.
    helper = needed_helper() if swap == "helper" else None
    parent = os.path.join(place, "opt")
    target = os.path.join(parent, "zentavo")
    data = os.path.join(parent, "books-data")
    os.makedirs(data)
    with open(os.path.join(data, "books"), "w") as out:
        out.write("the shop's books")
    first = run(make(place, "0.5.77", helper), "--target", target)
    assert first.returncode == 0, first.stderr
    assert version_of(target) == "0.5.77"

    second = run(make(place, "0.5.78", helper), "--passive", "--target", target)
    assert second.returncode == 0, second.stderr
    assert "installed in" in second.stdout
    assert version_of(target) == "0.5.78"
    assert version_of(target + ".previous") == "0.5.77"
    assert os.readlink(os.path.join(target, "local-runtime", "env-link")) == "/usr/bin/env"
    assert open(os.path.join(data, "books")).read() == "the shop's books"
    assert sorted(os.listdir(parent)) == ["books-data", "zentavo", "zentavo.previous"]
    assert oct(os.stat(target).st_mode & 0o777) == oct(0o755)

    back = run(make(place, "0.5.79", helper), "--rollback", "--target", target)
    assert back.returncode == 0, back.stderr
    assert version_of(target) == "0.5.77"
    assert version_of(target + ".previous") == "0.5.78"
    assert leftovers(parent) == []


def test_a_folder_without_zentavo_is_never_replaced(place):
    target = os.path.join(place, "home")
    os.makedirs(target)
    with open(os.path.join(target, "letter"), "w") as out:
        out.write("mine")
    result = run(make(place, "0.5.78"), "--passive", "--target", target)
    assert result.returncode == 1
    assert result.stderr.strip() == (
        f"Zentavo cannot be installed in {target}: that folder does not hold Zentavo.")
    assert os.listdir(target) == ["letter"]


def test_a_place_this_user_cannot_change_is_reported_and_left_alone(place):
    installer = make(place, "0.5.77")
    parent = os.path.join(place, "system")
    target = os.path.join(parent, "zentavo")
    assert run(installer, "--target", target).returncode == 0
    update = make(place, "0.5.78")
    user = None
    if os.getuid() == 0:
        user = "nobody"  # root may write anywhere; an ordinary user may not
    else:
        os.chmod(parent, 0o555)
    try:
        result = run(update, "--passive", "--target", target, user=user)
    finally:
        os.chmod(parent, 0o755)
    assert result.returncode == 1
    assert result.stderr.strip() == (
        f"Zentavo cannot update itself in {target}: this user may not change that folder. "
        "Install the update the way Zentavo was installed.")
    assert version_of(target) == "0.5.77"
    assert sorted(os.listdir(parent)) == ["zentavo"]


def test_a_damaged_installer_changes_nothing(place):
    parent = os.path.join(place, "opt")
    target = os.path.join(parent, "zentavo")
    assert run(make(place, "0.5.77"), "--target", target).returncode == 0
    installer = make(place, "0.5.78")
    size = os.path.getsize(installer)
    with open(installer, "r+b") as out:
        out.truncate(size - 200)
    result = run(installer, "--passive", "--target", target)
    assert result.returncode == 1
    assert "The installer is damaged" in result.stderr
    assert version_of(target) == "0.5.77"
    assert sorted(os.listdir(parent)) == ["zentavo"]


@pytest.fixture
def small_disk(place):
    """A file system of 1 MiB at place/opt (mounting needs root)."""
    parent = os.path.join(place, "opt")
    os.makedirs(parent)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,mode=0755", "tmpfs", parent],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        pytest.skip("cannot mount a small file system here: " + mounted.stderr.strip())
    yield parent
    subprocess.run(["umount", "--lazy", parent], check=False)


def test_an_update_on_a_full_disk_says_so_and_changes_nothing(place, small_disk):
    target = os.path.join(small_disk, "zentavo")
    assert run(make(place, "0.5.77"), "--target", target).returncode == 0
    # A release too big for the room left: its files cannot be compressed.
    built = tree(os.path.join(place, "tree-0.5.78"), "0.5.78")
    with open(os.path.join(built, "local-runtime", "engine", "large"), "wb") as out:
        out.write(os.urandom(2 * 1024 * 1024))
    installer = os.path.join(place, "zentavo-0.5.78.run")
    subprocess.run([MAKE, built, "0.5.78", installer], check=True)
    result = run(installer, "--passive", "--target", target)
    assert result.returncode == 1
    assert result.stderr.strip() == ("There is not enough free room on the disk to install this "
                                     f"update in {small_disk}: make room and try again.")
    assert version_of(target) == "0.5.77"
    assert sorted(os.listdir(small_disk)) == ["zentavo"]


def release_finder(trees):
    """A function naming the release a folder holds whole, or None."""
    releases = {v: snapshot(t) for v, t in trees.items()}
    return lambda folder: next((v for v, files in releases.items() if snapshot(folder) == files),
                               None)


def installed_in_turn(place, *installers):
    """A fresh place/opt where each installer ran in turn; its path."""
    parent = os.path.join(place, "opt")
    shutil.rmtree(parent, ignore_errors=True)
    for installer in installers:
        assert run(installer, "--passive", "--target", os.path.join(parent, "zentavo")).returncode == 0
    return parent


def test_an_update_killed_at_any_step_leaves_one_whole_release_and_the_next_run_finishes(place):
    helper = needed_helper()
    trees = {v: os.path.join(place, f"tree-{v}") for v in ("0.5.76", "0.5.77", "0.5.78")}
    older, old = make(place, "0.5.76", helper), make(place, "0.5.77", helper)
    new = make(place, "0.5.78")
    # The new release's swap helper counts its call like mv and rm do.
    os.makedirs(os.path.join(trees["0.5.78"], "libexec"))
    counted(os.path.join(trees["0.5.78"], "libexec", "exchange-folders"), helper, AFTER)
    subprocess.run([MAKE, trees["0.5.78"], "0.5.78", new], check=True)
    release_in = release_finder(trees)

    def prepare():
        return installed_in_turn(place, older, old)

    def check(parent, stop):
        target = os.path.join(parent, "zentavo")
        previous = target + ".previous"
        assert release_in(target) in ("0.5.77", "0.5.78"), f"kill {stop}: a mixed installation"
        if os.path.exists(os.path.join(previous, "zentavo")):
            assert release_in(previous) in ("0.5.76", "0.5.77"), f"kill {stop}: a mixed previous"
        again = run(new, "--passive", "--target", target)
        assert again.returncode == 0, again.stderr
        assert release_in(target) == "0.5.78"
        assert leftovers(parent) == [], f"kill {stop}: left-overs"
        if os.path.exists(previous):
            kept = release_in(previous)
            assert kept is not None, f"kill {stop}: a mixed previous after the next run"
            back = run(new, "--rollback", "--target", target)
            assert back.returncode == 0, back.stderr
            assert release_in(target) == kept

    kills = killed_at_each_step(place, new, ["--passive", "--target", os.path.join(place, "opt", "zentavo")],
                                prepare, check)
    assert kills >= 3  # moving the old previous aside, the swap, keeping the old as previous


def test_a_rollback_by_renames_killed_at_any_step_is_put_right_by_the_next_run(place):
    # Without the swap helper a rollback takes three renames; a kill between
    # them leaves the installation aside, and the next run puts it back.
    trees = {v: os.path.join(place, f"tree-{v}") for v in ("0.5.77", "0.5.78")}
    old, new = make(place, "0.5.77"), make(place, "0.5.78")
    release_in = release_finder(trees)

    def prepare():
        return installed_in_turn(place, old, new)

    def check(parent, stop):
        target = os.path.join(parent, "zentavo")
        again = run(new, "--passive", "--target", target)
        assert again.returncode == 0, again.stderr
        assert release_in(target) == "0.5.78", f"kill {stop}"
        assert release_in(target + ".previous") in ("0.5.77", "0.5.78"), f"kill {stop}"
        assert leftovers(parent) == [], f"kill {stop}: left-overs"

    kills = killed_at_each_step(place, new, ["--rollback", "--target", os.path.join(place, "opt", "zentavo")],
                                prepare, check)
    assert kills == 3


def test_a_swap_that_fails_leaves_the_installation_and_its_previous_as_they_were(place):
    helper = needed_helper()
    parent = os.path.join(place, "opt")
    target = os.path.join(parent, "zentavo")
    for version in ("0.5.76", "0.5.77"):
        assert run(make(place, version, helper), "--passive", "--target", target).returncode == 0
    built = tree(os.path.join(place, "tree-0.5.78"), "0.5.78")
    os.makedirs(os.path.join(built, "libexec"))
    with open(os.path.join(built, "libexec", "exchange-folders"), "w") as out:
        out.write("#!/bin/sh\necho 'the swap was refused' >&2\nexit 1\n")
    os.chmod(os.path.join(built, "libexec", "exchange-folders"), 0o755)
    installer = os.path.join(place, "zentavo-0.5.78.run")
    subprocess.run([MAKE, built, "0.5.78", installer], check=True)

    result = run(installer, "--passive", "--target", target)
    assert result.returncode == 1
    assert result.stderr.strip().endswith(f"The installation in {target} could not be moved aside.")
    assert version_of(target) == "0.5.77"
    assert version_of(target + ".previous") == "0.5.76"
    assert sorted(os.listdir(parent)) == ["zentavo", "zentavo.previous"]


def test_the_installation_is_readable_by_everyone_whatever_the_mask(place):
    # The program keeps a 077 file-creation mask for the shop's files, and
    # runs the installer with it; a payload may carry private modes too.
    # The installation is no user data: every account may run it.
    built = tree(os.path.join(place, "tree-0.5.78"), "0.5.78")
    os.chmod(os.path.join(built, "local-runtime", "engine", "part-0"), 0o600)
    os.chmod(os.path.join(built, "local-runtime"), 0o700)
    os.chmod(os.path.join(built, "zentavo"), 0o700)
    installer = os.path.join(place, "zentavo-0.5.78.run")
    subprocess.run([MAKE, built, "0.5.78", installer], check=True)
    target = os.path.join(place, "opt", "zentavo")
    for user in (None, "nobody") if os.getuid() == 0 else (None,):
        shutil.rmtree(os.path.join(place, "opt"), ignore_errors=True)
        os.makedirs(os.path.join(place, "opt"))
        if user:
            shutil.chown(os.path.join(place, "opt"), user)
            os.chmod(place, 0o755)
            os.chmod(installer, 0o755)
        command = ["sh", "-c", 'umask 077; exec "$0" "$@"', installer, "--passive", "--target", target]
        if user:
            command = ["setpriv", f"--reuid={user}", "--regid=nogroup", "--clear-groups", *command]
        result = subprocess.run(command, capture_output=True, text=True, timeout=60)
        assert result.returncode == 0, result.stderr
        modes = {}
        for folder, folders, files in os.walk(target):
            for name in folders + files:
                path = os.path.join(folder, name)
                if not os.path.islink(path):
                    modes[os.path.relpath(path, target)] = stat.S_IMODE(os.lstat(path).st_mode)
        modes["."] = stat.S_IMODE(os.stat(target).st_mode)
        expected = {path: 0o755 if path in (".", "zentavo", "local-runtime", "local-runtime/engine")
                    else 0o644 for path in modes}
        assert modes == expected, user


def test_a_second_run_waits_for_the_one_under_way_and_then_finishes(place):
    # Two runs in one place (two "Install and restart" answers, or a run by
    # hand beside the program's): the second touches nothing while the
    # first holds the place, then does its whole work.
    import fcntl
    parent = os.path.join(place, "opt")
    target = os.path.join(parent, "zentavo")
    assert run(make(place, "0.5.77"), "--target", target).returncode == 0
    installer = make(place, "0.5.78")
    held = os.open(parent, os.O_RDONLY)
    fcntl.flock(held, fcntl.LOCK_EX)
    try:
        second = subprocess.Popen([installer, "--passive", "--target", target],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        assert "waiting for another installation" in second.stdout.readline()
        time.sleep(0.5)
        assert second.poll() is None
        assert leftovers(parent) == []
        assert version_of(target) == "0.5.77"
    finally:
        os.close(held)
    out, err = second.communicate(timeout=60)
    assert second.returncode == 0, err
    assert "installed in" in out
    assert version_of(target) == "0.5.78"
    assert version_of(target + ".previous") == "0.5.77"
    assert leftovers(parent) == []
