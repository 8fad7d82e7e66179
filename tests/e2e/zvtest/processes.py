"""The machine's running processes as the tests look for them: each one's
command line and environment, read from /proc (processes that end while
they are read are skipped)."""

import os
from typing import Iterator, NamedTuple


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
