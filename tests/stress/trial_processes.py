"""What the reliability trials look at to see that nothing of a killed run
is left running."""

import os


def live_processes():
    """Every process that is not a zombie: (id, command line, working
    folder, session). One that ends while it is read is left out."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                args = f.read().decode(errors="replace").replace("\0", " ")
            cwd = os.readlink(f"/proc/{entry}/cwd")
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != "Z":
            yield int(entry), args, cwd, int(fields[3])
