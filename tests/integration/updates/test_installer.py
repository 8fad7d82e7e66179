"""The self-contained Linux installer made by scripts/make-installer: it
replaces an installation beside itself, keeps the previous one, refuses
places it must not touch and leaves nothing half-installed."""

import os
import shutil
import subprocess
import tempfile

import pytest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
MAKE = os.path.join(SOURCE, "scripts", "make-installer")


def tree(root, version):
    os.makedirs(os.path.join(root, "local-runtime", "engine"))
    with open(os.path.join(root, "zentavo"), "w") as out:
        out.write(f"#!/bin/sh\necho {version}\n")
    os.chmod(os.path.join(root, "zentavo"), 0o755)
    with open(os.path.join(root, "local-runtime", "engine", "zentavo-engine"), "w") as out:
        out.write(version)
    os.symlink("/usr/bin/env", os.path.join(root, "local-runtime", "env-link"))
    return root


@pytest.fixture
def place():
    root = tempfile.mkdtemp(prefix="zv-installer-")
    os.chmod(root, 0o755)
    yield root
    shutil.rmtree(root, ignore_errors=True)


def make(place, version):
    built = tree(os.path.join(place, f"tree-{version}"), version)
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


def test_update_replaces_the_installation_and_keeps_the_previous(place):
    parent = os.path.join(place, "opt")
    target = os.path.join(parent, "zentavo")
    data = os.path.join(parent, "books-data")
    os.makedirs(data)
    with open(os.path.join(data, "books"), "w") as out:
        out.write("the shop's books")
    first = run(make(place, "0.5.77"), "--target", target)
    assert first.returncode == 0, first.stderr
    assert version_of(target) == "0.5.77"

    second = run(make(place, "0.5.78"), "--passive", "--target", target)
    assert second.returncode == 0, second.stderr
    assert "installed in" in second.stdout
    assert version_of(target) == "0.5.78"
    assert version_of(target + ".previous") == "0.5.77"
    assert os.readlink(os.path.join(target, "local-runtime", "env-link")) == "/usr/bin/env"
    assert open(os.path.join(data, "books")).read() == "the shop's books"
    assert sorted(os.listdir(parent)) == ["books-data", "zentavo", "zentavo.previous"]
    assert oct(os.stat(target).st_mode & 0o777) == oct(0o755)

    back = run(make(place, "0.5.79"), "--rollback", "--target", target)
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
