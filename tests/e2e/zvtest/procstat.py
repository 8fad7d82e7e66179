"""Running processes as the tests and benchmarks see them, read from /proc:
each one's command line and environment, and what one holds (its resident
size, threads and open files) and its child processes. Processes that end
while they are read are skipped."""

import os
import time
from typing import Iterator, NamedTuple


def status_kib(pid, field):
    """A field of /proc/PID/status (VmRSS, VmHWM, Threads, ...) as a number;
    sizes are in KiB."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} for process {pid}")


def open_fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def open_file_kinds(pid):
    """How many of the process's open files are of each kind: "socket",
    "pipe", "anon_inode:[eventfd]", or the path of a file."""
    kinds = {}
    folder = f"/proc/{pid}/fd"
    for fd in os.listdir(folder):
        try:
            target = os.readlink(os.path.join(folder, fd))
        except OSError:
            continue
        kind = target.split(":[")[0] if target.startswith(("socket:", "pipe:")) else target
        kinds[kind] = kinds.get(kind, 0) + 1
    return kinds


def reset_peak(pid):
    # Writing 5 to clear_refs sets the peak resident size (VmHWM) back to the
    # current one.
    with open(f"/proc/{pid}/clear_refs", "w") as out:
        out.write("5")


def settle(pid, seconds=1.0, timeout=10):
    """Waits until the resident size stops moving (bounded), then returns it."""
    deadline = time.monotonic() + timeout
    last = status_kib(pid, "VmRSS")
    while time.monotonic() < deadline:
        time.sleep(seconds)
        now = status_kib(pid, "VmRSS")
        if abs(now - last) < 1024:
            return now
        last = now
    return last


def descendants(pid):
    """The process ids of pid's children, their children, and so on."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parents[int(entry)] = int(stat.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
    found, wanted = [], {pid}
    while wanted:
        wanted = {child for child, parent in parents.items() if parent in wanted}
        found += sorted(wanted)
    return found


def web_processes(pid):
    """The web processes among pid's descendants, oldest first (the
    sandbox's own processes left out)."""
    def started(child):
        try:
            with open(f"/proc/{child}/stat") as stat:
                return int(stat.read().rsplit(")", 1)[1].split()[19])
        except OSError:
            return None
    found = [(started(child), child) for child in descendants(pid)
             if command_name(child).startswith("WebKitWebProces")]
    return [child for at, child in sorted(found) if at is not None]


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return ""


class Process(NamedTuple):
    pid: int
    args: list  # the command line's arguments, as text
    environment: str  # the environment's "NAME=value" entries, one text


def running() -> Iterator[Process]:
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                args = cmdline.read().decode(errors="replace").split("\0")
            with open(f"/proc/{entry}/environ", "rb") as environ:
                environment = environ.read().decode(errors="replace")
        except OSError:
            continue
        yield Process(int(entry), args, environment)
