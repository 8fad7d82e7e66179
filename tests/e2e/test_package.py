"""The Debian package on this machine: it installs with apt-get, its desktop
entry starts the program into local mode with the bundled demo, and removing
it leaves the user's books alone. Needs root, as installing a package does."""

import os
import shutil
import subprocess

import pytest

from zvtest.session import wait_until

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DESKTOP = "/usr/share/applications/com.velmorant.zentavo.desktop"


def apt(*args):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "-y", "-q", *args], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, timeout=300)


def exec_line(desktop_file):
    for line in open(desktop_file):
        if line.startswith("Exec="):
            return line[len("Exec="):].split()
    raise AssertionError("no Exec line")


def test_package_installs_starts_local_mode_and_keeps_the_books_on_removal(session):
    if os.geteuid() != 0:
        pytest.skip("installing a package needs root")
    build = os.path.dirname(os.path.dirname(os.path.abspath(os.environ["ZV_E2E_PROGRAM"])))
    deb = subprocess.run([os.path.join(SOURCE, "scripts", "make-deb"), build], check=True,
                         capture_output=True, text=True, timeout=300).stdout.strip()
    # The package passes Debian's own checks.
    lintian = subprocess.run(["lintian", "--tag-display-limit", "0", deb], capture_output=True,
                             text=True, timeout=300)
    assert not [line for line in lintian.stdout.splitlines() if line.startswith("E:")], \
        lintian.stdout
    apt("install", "--no-install-recommends", deb)
    subprocess.run(["desktop-file-validate", DESKTOP], check=True, timeout=60)
    subprocess.run(["appstreamcli", "validate", "--no-net",
                    "/usr/share/metainfo/com.velmorant.zentavo.metainfo.xml"], check=True,
                   stdout=subprocess.DEVNULL, timeout=60)
    for size in ("32x32", "128x128", "256x256"):
        assert os.path.isfile(f"/usr/share/icons/hicolor/{size}/apps/com.velmorant.zentavo.png")
    try:
        # As the desktop starts it: the entry's command, found on the PATH.
        command = exec_line(DESKTOP)
        assert command == ["zentavo"]
        program = shutil.which(command[0], path=session.environment()["PATH"])
        assert os.path.realpath(program) == "/opt/zentavo/zentavo"
        # The in-app update check leaves this copy to the package manager.
        assert os.path.isfile("/opt/zentavo/installed-by-package")
        started = session.launch(program)
        session.wait_for_page(lambda u: u.startswith("http://127.0.0.1:") and u.endswith("/"),
                              timeout=90, what="the engine's page")
        books = wait_until(
            lambda: session.evaluate("document.getElementById('books').textContent"), 20,
            what="the engine's page")
        assert "this is start number 1." in books, books
        session.screenshot("installed-package")
        session.request_close(session.main_window())
        assert started.wait(timeout=60) == 0
    finally:
        apt("remove", "zentavo")
    data = os.path.join(session.data_home, "com.velmorant.zentavo", "local")
    assert os.path.isdir(os.path.join(data, "database", "mysql"))
    assert os.path.isfile(os.path.join(data, "secrets.env"))
    subprocess.run(["dpkg", "--purge", "zentavo"], check=True, stdout=subprocess.DEVNULL,
                   timeout=120)
    assert os.path.isfile(os.path.join(data, "secrets.env"))
    assert not os.path.exists("/opt/zentavo")
