"""The set-up scripts as a newcomer runs them: scripts/run installs what
building and running the program need, scripts/test everything else too.
apt-get and dpkg-query are stand-ins that record what would be installed."""

import os
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Tools only the tests, benchmarks, packages or the Windows build use.
TEST_ONLY = {"chromium", "wkhtmltopdf", "weasyprint", "wine64", "g++-mingw-w64-x86-64-posix",
             "mingw-w64-x86-64-dev", "nsis", "clang", "nginx-light", "cups", "xvfb",
             "python3-pytest", "libgtest-dev", "googletest", "lintian", "imagemagick"}


def requested(tmp_path, *args):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir(exist_ok=True)
    log = tmp_path / "apt.log"
    stand_ins = {
        "dpkg-query": "exit 1",  # nothing is installed yet
        "apt-get": f'echo "$@" >> {log}',
        "id": "echo 0",          # as root: no sudo
        "systemctl": "exit 0",
    }
    for name, body in stand_ins.items():
        path = bin_dir / name
        path.write_text("#!/bin/sh\n" + body + "\n")
        path.chmod(0o755)
    env = {"PATH": f"{bin_dir}:/usr/bin:/bin"}
    result = subprocess.run([os.path.join(ROOT, "scripts", "install-deps"), *args], env=env,
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    installs = [line.split() for line in log.read_text().splitlines() if " install " in f" {line} "]
    (words,) = installs
    return {w for w in words if not w.startswith("-") and w != "install"}


def test_run_installs_only_what_building_and_running_need(tmp_path):
    run = requested(tmp_path, "run")
    assert {"cmake", "libwebkit2gtk-4.1-dev", "mariadb-server", "mariadb-client"} <= run
    assert run & TEST_ONLY == set()
    (tmp_path / "all").mkdir()
    everything = requested(tmp_path / "all")
    assert run < everything and TEST_ONLY <= everything



def test_the_deb_target_builds_everything_the_package_holds():
    # What the full build puts into the installation's stage, the package
    # target builds too: from a fresh build folder it makes the same package.
    build = os.path.dirname(os.path.dirname(os.path.abspath(os.environ["ZV_E2E_PROGRAM"])))
    def ninja(*args):
        return subprocess.run(["ninja", "-C", build, "-t", *args], capture_output=True,
                              text=True, timeout=60, check=True).stdout.splitlines()
    staged = {line.split(":")[0] for line in ninja("targets", "all") if line.startswith("stage/")}
    assert "stage/zentavo" in staged and "stage/local-runtime/engine/zentavo-engine" in staged
    packed = set(ninja("inputs", "deb"))
    assert staged - packed == set()
