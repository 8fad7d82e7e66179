"""A private CUPS server for one test: Debian's cupsd in the foreground with
its own configuration, spool and logs in the test's folder, reached through a
socket there (clients find it through CUPS_SERVER). Nothing goes to the
machine's own spooler. Queues keep their job files, so a test can read what
each job carried."""

import glob
import os
import signal
import subprocess
import time

CUPSD = "/usr/sbin/cupsd"

# A queue that takes PDFs as they are (no filter, no real device).
PPD = """*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "ZVTEST.PPD"
*Manufacturer: "Zentavo tests"
*Product: "(Test printer)"
*ModelName: "Zentavo test printer"
*ShortNickName: "Zentavo test printer"
*NickName: "Zentavo test printer"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*cupsFilter2: "application/pdf application/vnd.cups-pdf 0 -"
*OpenUI *PageSize/Page Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: A4
*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea A4/A4: "0 0 595 842"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
"""


def available():
    return os.access(CUPSD, os.X_OK)


class Cupsd:
    def __init__(self, folder):
        self.root = folder
        for sub in ("spool", "tmp", "cache", "state", "log", "out"):
            os.makedirs(os.path.join(folder, sub), exist_ok=True)
        self.socket = os.path.join(folder, "cups.sock")
        self.ppd = os.path.join(folder, "test.ppd")
        with open(self.ppd, "w") as out:
            out.write(PPD)
        with open(os.path.join(folder, "cupsd.conf"), "w") as out:
            out.write(f"Listen {self.socket}\nLogLevel info\nWebInterface No\nBrowsing No\n"
                      "DefaultAuthType None\nPreserveJobFiles Yes\nPreserveJobHistory Yes\n"
                      "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                      "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n"
                      "  </Limit>\n</Policy>\n")
        with open(os.path.join(folder, "cups-files.conf"), "w") as out:
            out.write(f"ServerRoot {folder}\nRequestRoot {folder}/spool\nTempDir {folder}/tmp\n"
                      f"CacheDir {folder}/cache\nStateDir {folder}/state\n"
                      f"ErrorLog {folder}/log/error_log\nAccessLog {folder}/log/access_log\n"
                      f"PageLog {folder}/log/page_log\nFileDevice Yes\n")
        self.process = subprocess.Popen(
            [CUPSD, "-f", "-c", os.path.join(folder, "cupsd.conf"),
             "-s", os.path.join(folder, "cups-files.conf")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 20
        while not os.path.exists(self.socket):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("cupsd did not start:\n" + self.log())
            time.sleep(0.05)

    @property
    def env(self):
        return {"CUPS_SERVER": self.socket}

    def _run(self, *args):
        result = subprocess.run(list(args), env=dict(os.environ, **self.env), capture_output=True,
                                text=True, timeout=30)
        if result.returncode != 0:
            raise AssertionError(f"{' '.join(args)}: {result.stderr.strip()}")
        return result.stdout

    def add_queue(self, name, default=False):
        """A queue whose device is a file in the server's folder."""
        output = os.path.join(self.root, "out", name + ".prn")
        open(output, "w").close()
        self._run("lpadmin", "-p", name, "-E", "-v", "file://" + output, "-P", self.ppd)
        if default:
            self._run("lpadmin", "-d", name)

    def jobs(self, queue):
        """The queue's jobs, finished or not, as their job ids."""
        out = self._run("lpstat", "-W", "all", "-o", queue)
        return [line.split()[0] for line in out.splitlines() if line.strip()]

    def job_files(self):
        """The documents the jobs carried, in job order."""
        files = sorted(glob.glob(os.path.join(self.root, "spool", "d*-001")))
        return [open(path, "rb").read() for path in files]

    def log(self):
        try:
            return open(os.path.join(self.root, "log", "error_log"), errors="replace").read()
        except OSError:
            return ""

    def close(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
