"""One test's world: a private X server (Xvfb), private home and XDG folders,
a recorder standing in for the system's default programs, and the real
program copied into an installation folder of the test's choosing.

Everything a session starts, it stops."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

from . import inspector, png, x11

PROGRAM = os.environ.get("ZV_E2E_PROGRAM", "")
ARTIFACTS = os.environ.get("ZV_E2E_ARTIFACTS", "")
TITLE = "Zentavo"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


_sandbox_checked = None


def webkit_sandbox_works():
    """Whether bubblewrap, WebKit's sandbox, can run here. Some containers
    forbid the namespaces it needs; WebKit notices most such cases by itself,
    but not all (the web process then starts and shows nothing)."""
    global _sandbox_checked
    if _sandbox_checked is None:
        bwrap = shutil.which("bwrap")
        try:
            _sandbox_checked = bool(bwrap) and subprocess.run(
                [bwrap, "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev",
                 "--unshare-all", "--die-with-parent", "true"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20).returncode == 0
        except (OSError, subprocess.TimeoutExpired):
            _sandbox_checked = False
    return _sandbox_checked


class Program:
    def __init__(self, process, stderr_path, session):
        self.process = process
        self.stderr_path = stderr_path
        self.session = session

    @property
    def pid(self):
        return self.process.pid

    def running(self):
        return self.process.poll() is None

    def wait(self, timeout):
        return self.process.wait(timeout=timeout)

    def stderr(self):
        try:
            return open(self.stderr_path, encoding="utf-8", errors="replace").read()
        except OSError:
            return ""

    def stop(self):
        """Closes the window like a user; then insists."""
        if not self.running():
            return
        for window in self.session.windows():
            self.session.request_close(window)
        try:
            self.process.wait(timeout=10)
            return
        except subprocess.TimeoutExpired:
            pass
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(self.process.pid, sig)
            except ProcessLookupError:
                return
            try:
                self.process.wait(timeout=5)
                return
            except subprocess.TimeoutExpired:
                continue


class Session:
    def __init__(self, name):
        self.name = re.sub(r"[^A-Za-z0-9_.-]+", "_", name)
        self.root = tempfile.mkdtemp(prefix="zv-e2e-")
        self.programs = []
        self.servers = []
        self.extra_processes = []
        self.display = None
        self.xvfb = None
        self.home = self._dir("home")
        self.data_home = self._dir("home/.local/share")
        self.config_home = self._dir("home/.config")
        self.cache_home = self._dir("home/.cache")
        self.runtime_dir = self._dir("runtime", mode=0o700)
        self.tmp = self._dir("tmp")
        self.open_log = os.path.join(self.root, "opened.jsonl")
        self.inspector_port = None
        self.artifacts = os.path.join(ARTIFACTS or os.path.join(self.root, "artifacts"), self.name)
        os.makedirs(self.artifacts, exist_ok=True)
        self._install_recorder()

    # --- set-up -----------------------------------------------------------

    def _dir(self, relative, mode=0o755):
        path = os.path.join(self.root, relative)
        os.makedirs(path, exist_ok=True)
        os.chmod(path, mode)
        return path

    def _install_recorder(self):
        """The test's own default programs: every address or file the program
        opens is recorded instead (XDG_DATA_HOME/applications and
        XDG_CONFIG_HOME/mimeapps.list are private to the session)."""
        recorder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "record_open.py")
        python = sys.executable if sys.executable else "/usr/bin/python3"
        types = ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto",
                 "x-scheme-handler/tel", "application/pdf", "inode/directory", "text/csv"]
        applications = self._dir("home/.local/share/applications")
        with open(os.path.join(applications, "zv-recorder.desktop"), "w") as out:
            out.write("[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
                      f"Exec={python} {recorder} %u\nMimeType={';'.join(types)};\n")
        with open(os.path.join(self.config_home, "mimeapps.list"), "w") as out:
            out.write("[Default Applications]\n")
            for kind in types:
                out.write(f"{kind}=zv-recorder.desktop\n")

    def gtk_settings(self, **settings):
        """Writes GTK settings (for example gtk_application_prefer_dark_theme=1,
        gtk_enable_animations=0) that the program reads at start."""
        folder = self._dir("home/.config/gtk-3.0")
        with open(os.path.join(folder, "settings.ini"), "w") as out:
            out.write("[Settings]\n")
            for key, value in settings.items():
                out.write(f"{key.replace('_', '-')}={value}\n")

    def start_x(self, screen="1920x1080x24"):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten",
             "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline:
                raise AssertionError("Xvfb did not start")
            chunk = os.read(read_end, 16)
            if not chunk:
                raise AssertionError("Xvfb ended at start")
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()
        return self.display

    def use_screen(self, screen):
        """A screen of another size ("1024x600x24") in place of the first,
        before any program is launched."""
        assert not self.programs, "the screen is chosen before the program starts"
        self._stop_x()
        return self.start_x(screen)

    def install(self, local=False, folder="install", program=None):
        """An installation folder holding the program; with local=True also a
        fixture local runtime (an engine and a database server file, which is
        what the program looks for)."""
        path = self._dir(folder)
        target = os.path.join(path, "zentavo")
        source = program or PROGRAM
        if not os.path.exists(target):
            try:
                os.link(source, target)
            except OSError:
                shutil.copy2(source, target)
        if local:
            for relative in ("local-runtime/engine/zentavo-engine",
                             "local-runtime/mariadb/bin/mariadbd"):
                file = os.path.join(path, relative)
                os.makedirs(os.path.dirname(file), exist_ok=True)
                with open(file, "w") as out:
                    out.write("#!/bin/sh\nexit 1\n")
                os.chmod(file, 0o755)
        return target

    def server(self, host="127.0.0.1", port=0):
        from .server import TestServer
        server = TestServer(host, port)
        self.servers.append(server)
        return server

    def environment(self, extra=None):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "HOME": self.home,
            "XDG_DATA_HOME": self.data_home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_CACHE_HOME": self.cache_home,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "TMPDIR": self.tmp,
            "GDK_BACKEND": "x11",
            "GDK_SCALE": "1",
            # No desktop session bus: the program must not need one. An
            # address that cannot be reached makes every attempt fail at
            # once instead of launching a bus.
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.root, "no-bus"),
            "NO_AT_BRIDGE": "1",
            "ZV_E2E_OPEN_LOG": self.open_log,
        }
        if self.display:
            env["DISPLAY"] = self.display
        if not webkit_sandbox_works():
            env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
        if self.inspector_port is None:
            self.inspector_port = free_port()
        # WebKit's own remote inspector, through which the tests read pages.
        env["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{self.inspector_port}"
        for key, value in (extra or {}).items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    def launch(self, program=None, env=None, wait_for_window=True, inspector=True):
        program = program or self.install()
        environment = self.environment(env)
        if not inspector:
            environment.pop("WEBKIT_INSPECTOR_HTTP_SERVER", None)
        stderr_path = os.path.join(self.root, f"stderr-{len(self.programs)}.txt")
        with open(stderr_path, "w") as stderr:
            process = subprocess.Popen([program], env=environment, cwd=self.home,
                                       stdin=subprocess.DEVNULL, stdout=stderr, stderr=stderr,
                                       start_new_session=True)
        started = Program(process, stderr_path, self)
        self.programs.append(started)
        if wait_for_window:
            self.main_window(timeout=30, program=started)
        return started

    # --- observing --------------------------------------------------------

    def xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool", *args], env={"DISPLAY": self.display,
                                                         "PATH": os.environ.get("PATH", "")},
                                capture_output=True, text=True, timeout=30)
        if check and result.returncode != 0:
            raise AssertionError(f"xdotool {' '.join(args)}: {result.stderr.strip()}")
        return result.stdout.strip()

    def windows(self):
        """The program's visible top-level windows titled Zentavo."""
        return self.windows_titled(TITLE)

    def windows_titled(self, title):
        out = self.xdotool("search", "--onlyvisible", "--name", f"^{title}$", check=False)
        return [int(w) for w in out.split()] if out else []

    def main_window(self, timeout=30, program=None):
        def found():
            if program is not None and not program.running():
                raise AssertionError("the program ended before its window appeared:\n" +
                                     program.stderr())
            return self.windows()
        return wait_until(found, timeout, what="the main window")[0]

    def geometry(self, window):
        out = self.xdotool("getwindowgeometry", "--shell", str(window))
        values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def request_close(self, window):
        with x11.Display(self.display) as display:
            display.request_close(window)

    def screenshot(self, name, window=None):
        window = window or self.main_window()
        path = os.path.join(self.artifacts, name + ".png")
        subprocess.run(["import", "-window", str(window), path],
                       env={"DISPLAY": self.display, "PATH": os.environ.get("PATH", "")},
                       check=True, timeout=30, capture_output=True)
        converted = path + ".rgb.png"
        # Whatever import wrote, read it as plain 8-bit RGB.
        subprocess.run(["convert", path, "-depth", "8", "PNG24:" + converted], check=True,
                       timeout=30, capture_output=True)
        image = png.read(converted)
        os.unlink(converted)
        return image

    def screenshot_when(self, name, ready, timeout=15):
        """Takes screenshots until ready(image) holds (the web view paints a
        moment after the page changed), and returns the last one."""
        deadline = time.monotonic() + timeout
        while True:
            image = self.screenshot(name)
            if ready(image) or time.monotonic() >= deadline:
                return image
            time.sleep(0.3)

    def evaluate(self, expression, timeout=15):
        return inspector.evaluate(self.inspector_port, expression, timeout=timeout)

    def collect_garbage(self, timeout=15):
        inspector.collect_garbage(self.inspector_port, timeout=timeout)

    def page_url(self, timeout=15):
        return self.evaluate("location.href", timeout=timeout)

    def wait_for_page(self, predicate, timeout=20, what="the page"):
        def check():
            try:
                url = self.evaluate("location.href", timeout=5)
            except inspector.InspectorError:
                return None
            return url if predicate(url) else None
        return wait_until(check, timeout, interval=0.25, what=what)

    def opened(self):
        """What the program asked the system's default programs to open."""
        try:
            lines = open(self.open_log, encoding="utf-8").read().splitlines()
        except OSError:
            return []
        # Local files reach a program as a path or as a file URI (the desktop
        # entry's %u allows either): both are given here as paths.
        out = []
        for line in lines:
            for arg in json.loads(line)["args"]:
                if arg.startswith("file://"):
                    arg = urllib.parse.unquote(urllib.parse.urlsplit(arg).path)
                out.append(arg.rstrip("/") if arg.startswith("/") and len(arg) > 1 else arg)
        return out

    def wait_for_opened(self, predicate, timeout=15):
        return wait_until(lambda: [a for a in self.opened() if predicate(a)], timeout,
                          what="an address to be opened")

    # --- tear-down --------------------------------------------------------

    def close(self):
        for program in self.programs:
            program.stop()
        for server in self.servers:
            server.close()
        self._stop_x()
        if os.environ.get("ZV_E2E_KEEP") != "1":
            shutil.rmtree(self.root, ignore_errors=True)

    def _stop_x(self):
        if self.xvfb and self.xvfb.poll() is None:
            os.killpg(self.xvfb.pid, signal.SIGTERM)
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.xvfb.pid, signal.SIGKILL)
                self.xvfb.wait()

    def __enter__(self):
        self.start_x()
        return self

    def __exit__(self, *exc):
        if exc[0] is not None:
            for program in self.programs:
                sys.stderr.write(f"--- program {program.pid} error output ---\n{program.stderr()}\n")
        self.close()


def _xprop(self, window, prop):
    import subprocess as sp
    result = sp.run(["xprop", "-id", str(window), prop], env={"DISPLAY": self.display,
                    "PATH": os.environ.get("PATH", "")}, capture_output=True, text=True, timeout=30)
    return result.stdout.strip()


Session.xprop = _xprop
