"""Stands in for the system's default programs (browser, mail program, PDF
viewer, file manager) during a test: records what it was asked to open."""

import json
import os
import sys
import time

log = os.environ.get("ZV_E2E_OPEN_LOG")
if log:
    with open(log, "a", encoding="utf-8") as out:
        out.write(json.dumps({"at": time.time(), "args": sys.argv[1:]}) + "\n")
