"""The program's start marks (ZENTAVO_START_TRACE): lines
"zentavo-start <microseconds> <what>" on its error output, the time on the
monotonic clock that time.monotonic() reads."""

VARIABLE = "ZENTAVO_START_TRACE"


def parse(text):
    """The marks in the text: (monotonic seconds, what), in order."""
    marks = []
    for line in text.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[0] == "zentavo-start":
            marks.append((int(parts[1]) / 1e6, parts[2]))
    return marks


def read(path):
    with open(path, encoding="utf-8", errors="replace") as lines:
        return parse(lines.read())
