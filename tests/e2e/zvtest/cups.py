"""A private CUPS server for a test: Debian's cupsd in the foreground with its
own configuration, spool, log and state folders below one folder, listening
only on a socket there, with file-backed queues (the zvfile backend), so
nothing reaches a real printer or the machine's own spooler. The same
configuration as the C++ tests' helper (tests/support/private_cups.hpp), from
tests/support/cups.

    with PrivateCups(os.path.join(session.root, "cups")) as cups:
        cups.add_queue("Till", comment="Front desk")
        cups.set_default("Till")
        session.launch(env=cups.environment())
        ...
        cups.printed("Till")   # the bytes of each finished job

Everything it starts, it stops."""

import os
import shutil
import signal
import socket
import subprocess
import time

TEMPLATES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support", "cups")
CUPSD = "/usr/sbin/cupsd"


def available():
    return os.access(CUPSD, os.X_OK)


class PrivateCups:
    def __init__(self, root):
        self.root = root
        self.socket = os.path.join(root, "cups.sock")
        for sub in ("conf/ppd", "spool/tmp", "cache", "state", "log", "out", "client",
                    "bin/backend"):
            os.makedirs(os.path.join(root, sub), exist_ok=True)
        for sub in ("daemon", "filter", "notifier", "monitor", "cgi-bin", "driver"):
            os.symlink(os.path.join("/usr/lib/cups", sub), os.path.join(root, "bin", sub))
        backend = os.path.join(root, "bin/backend/zvfile")
        shutil.copyfile(os.path.join(TEMPLATES, "zvfile"), backend)
        # Owner only: a server running as root then runs it as root too.
        os.chmod(backend, 0o700)
        for name in ("cupsd.conf", "cups-files.conf"):
            with open(os.path.join(TEMPLATES, name)) as source:
                text = source.read().replace("@ROOT@", root)
            with open(os.path.join(root, "conf", name), "w") as out:
                out.write(text)
        self.log = open(os.path.join(root, "log", "cupsd.out"), "w")
        self.process = subprocess.Popen(
            [CUPSD, "-f", "-c", os.path.join(root, "conf/cupsd.conf"),
             "-s", os.path.join(root, "conf/cups-files.conf")],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log, start_new_session=True)
        try:
            self._wait_until_ready()
        except Exception:
            self.stop()
            raise

    def _wait_until_ready(self, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionError("cupsd ended at start: " +
                                     open(os.path.join(self.root, "log", "cupsd.out")).read())
            try:
                with socket.socket(socket.AF_UNIX) as s:
                    s.connect(self.socket)
                return
            except OSError:
                time.sleep(0.05)
        raise AssertionError("cupsd did not listen within %ss" % timeout)

    def environment(self):
        """What a program needs in its environment to use this server only."""
        return {"CUPS_SERVER": self.socket, "CUPS_SERVERROOT": os.path.join(self.root, "client"),
                "LPDEST": None, "PRINTER": None}

    def tool(self, *args):
        env = dict(os.environ, CUPS_SERVER=self.socket,
                   CUPS_SERVERROOT=os.path.join(self.root, "client"))
        result = subprocess.run(list(args), env=env, capture_output=True, text=True, timeout=30)
        if result.returncode != 0:
            raise AssertionError(f"{' '.join(args)}: {result.stderr.strip()}")
        return result.stdout

    def output_of(self, queue):
        return os.path.join(self.root, "out", queue)

    def add_queue(self, name, comment=""):
        os.makedirs(self.output_of(name), exist_ok=True)
        self.tool("lpadmin", "-p", name, "-E", "-v", "zvfile:" + self.output_of(name),
                  "-D", comment)

    def queued(self, queue):
        """The queue's jobs, finished or not, as their job ids."""
        return [line.split()[0] for line in self.tool("lpstat", "-W", "all", "-o", queue).splitlines()
                if line.strip()]

    def set_default(self, name):
        self.tool("lpadmin", "-d", name)

    def printed(self, queue):
        """The bytes of each finished job of the queue, oldest first."""
        folder = self.output_of(queue)
        names = sorted((n for n in os.listdir(folder) if n.endswith(".bin")),
                       key=lambda n: int(n.split(".")[0]))
        return [open(os.path.join(folder, n), "rb").read() for n in names]

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
