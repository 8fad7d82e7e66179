"""The Tally link end to end: the demo engine's page in local mode finds the
Tally stand-in, imports its books through the bundled connector into the
engine's MariaDB, and the page shows them."""

import json
import os
import re
import subprocess
import time

import pytest

from zvtest import procstat
from zvtest.session import wait_until

STANDIN = os.environ.get("ZV_E2E_TALLY_STANDIN", "")
STARTING = "zentavo://app.invalid/starting.html"


class Standin:
    """The Tally stand-in on a free loopback port."""

    def __init__(self, root, delay_ms=0):
        self.log = open(os.path.join(root, "tally-standin.txt"), "w+")
        self.process = subprocess.Popen([STANDIN, "--port", "0", "--delay-ms", str(delay_ms)],
                                        stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.process.stdout.readline()
        match = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
        assert match, line
        self.port = int(match.group(1))

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.log.close()


@pytest.fixture
def standin(session):
    started = []

    def start(delay_ms=0):
        s = Standin(session.root, delay_ms)
        started.append(s)
        return s
    yield start
    for s in started:
        s.stop()


def open_engine_page(session, first_start=True):
    stage = os.path.dirname(os.path.abspath(os.environ["ZV_E2E_PROGRAM"]))
    program = session.launch(os.path.join(stage, "zentavo"))
    if first_start:  # later starts may pass the start page too quickly to see
        session.wait_for_page(lambda u: u == STARTING, what="the start page")
    session.wait_for_page(lambda u: u.startswith("http://127.0.0.1:") and u.endswith("/"),
                          timeout=90, what="the engine's page")
    wait_until(lambda: session.evaluate("!!window.zentavo && !!document.getElementById('tally-books')"),
               20, what="the engine's page with its bridge")
    return program


def page_state(session):
    return json.loads(session.evaluate("JSON.stringify(window.__tally || null)"))


def start_import(session, port):
    session.evaluate("""(() => {
      const t = window.__tally = {events: [], times: [], started: performance.now()};
      const channel = new window.zentavo.Channel();
      channel.onmessage = (m) => { t.events.push(m); t.times.push(performance.now()); };
      window.zentavo.invoke("tally_import", {onEvent: channel, code: "AB-12-cd",
          map: {company: "Sharma General Store"}, server: location.origin + "/api",
          port: %d, history: true})
        .then((r) => { t.reply = r; t.replied = true; }, (e) => { t.error = String(e); });
      return true;
    })()""" % port)


def connectors_running(root):
    """Connector processes started by this session's program."""
    return [" ".join(p.args) for p in procstat.running()
            if "--tally-connector" in p.args and root in p.environment]


def test_detect_and_import_into_the_local_books(session, standin):
    tally = standin()
    program = open_engine_page(session)

    # Detection against the stand-in: the connector's listing comes back.
    session.evaluate("""(() => { window.__detect = null;
      window.zentavo.invoke("tally_detect", {port: %d}).then(r => window.__detect = r,
                                                             e => window.__detect = {error: String(e)});
      return true; })()""" % tally.port)
    detected = wait_until(lambda: json.loads(session.evaluate("JSON.stringify(window.__detect)")),
                          30, what="the detection reply")
    assert detected["ok"] is True, detected
    assert detected["port"] == tally.port
    assert {"name": "Sharma General Store"} in detected["companies"]

    # The import: its events in order, the exit event last.
    start_import(session, tally.port)
    state = wait_until(lambda: (lambda s: s if s and s["events"] and
                                s["events"][-1].get("event") == "exit" else None)(page_state(session)),
                       60, what="the import's exit event")
    assert state.get("error") is None, state
    assert state["replied"] is True and state["reply"] is None
    kinds = [e["event"] for e in state["events"]]
    assert kinds[0] == "started" and kinds[1] == "company", kinds
    ledgers = [e["done"] for e in state["events"] if e.get("stage") == "ledgers"]
    vouchers = [e["done"] for e in state["events"] if e.get("stage") == "vouchers"]
    assert ledgers == list(range(1, 8)) and vouchers == list(range(1, 5)), kinds
    assert kinds[-3:] == ["sending", "done", "exit"], kinds
    assert state["events"][-1] == {"event": "exit", "code": 0, "cancelled": False, "stderr": ""}
    assert state["times"] == sorted(state["times"])

    # The engine stored the ledgers in MariaDB and its page shows them.
    # (The page before the reload still says that nothing was imported.)
    session.evaluate("location.reload(), true")
    wait_until(lambda: session.evaluate(
        "(document.getElementById('tally-count') || {}).textContent") ==
        "7 ledgers in the books database.", 20, what="the imported books")
    names = session.evaluate(
        "[...document.querySelectorAll('#tally-ledgers td:nth-child(2)')].map(td => td.textContent)")
    assert "Mehta & Sons" in names and "Output CGST 2.5%" in names, names
    session.evaluate("location.hash = 'tally-books', true")
    time.sleep(1)
    session.screenshot("tally-imported")

    session.request_close(session.main_window())
    assert program.wait(timeout=60) == 0


def test_exit_during_an_import_leaves_no_connector_running(session, standin):
    tally = standin(delay_ms=20000)  # Tally takes its time: the import stays running
    program = open_engine_page(session)
    start_import(session, tally.port)
    wait_until(lambda: (lambda s: s and s["events"] and s["events"][0]["event"] == "started")(
        page_state(session)), 30, what="the import to start")
    assert connectors_running(session.root)

    session.request_close(session.main_window())
    assert program.wait(timeout=60) == 0
    wait_until(lambda: not connectors_running(session.root), 10, what="the connector to end")


def call(session, name, args_js, timeout=30):
    """Calls a command from the page and returns its reply (or {"error": text})."""
    session.evaluate("""(() => { window.__reply = undefined;
      Promise.resolve(%s).then(args => window.zentavo.invoke(%s, args))
        .then(r => window.__reply = {reply: r}, e => window.__reply = {error: String(e)});
      return true; })()""" % (args_js, json.dumps(name)))
    got = wait_until(lambda: json.loads(session.evaluate(
        "JSON.stringify(window.__reply === undefined ? null : window.__reply)")), timeout,
        what=f"the reply of {name}")
    assert "error" not in got, got
    return got["reply"]


def settings_files(root):
    return [os.path.join(folder, name) for folder, _, names in os.walk(root)
            for name in names if name.startswith("tally-sync.json")]


def test_sync_started_from_the_page_runs_and_resumes_after_a_restart(session, standin):
    tally = standin()
    program = open_engine_page(session)
    wait_until(lambda: session.evaluate("!!document.getElementById('tally-sync')"), 20,
               what="the sync section")

    # A bill waits for Tally; the page starts the sync with the engine's key.
    bill = json.loads(session.evaluate("""(() => { window.__bill = null;
      fetch("/api/bills", {method: "POST", headers: {"Content-Type": "application/json"},
                           body: JSON.stringify({party: "Mehta & Sons", amount: "420.00"})})
        .then(r => r.json()).then(b => window.__bill = b);
      return true; })()""") and wait_until(
        lambda: session.evaluate("JSON.stringify(window.__bill)") != "null" and
        session.evaluate("JSON.stringify(window.__bill)"), 20, what="the bill"))
    assert bill["ok"] is True, bill
    key = json.loads(session.evaluate("""(() => { window.__key = null;
      fetch("/api/tally/sync-key").then(r => r.json()).then(k => window.__key = k.token);
      return true; })()""") and wait_until(
        lambda: json.dumps(session.evaluate("window.__key")) if session.evaluate("window.__key") else None,
        20, what="the sync key"))
    started = call(session, "tally_sync_start",
                   '{token: %s, server: location.origin + "/api", port: %d}' % (json.dumps(key), tally.port))
    assert started["configured"] is True and started["port"] == tally.port, started

    status = wait_until(lambda: (lambda s: s if s["running"] and any(
        e.get("event") == "sent" for e in s["recent"]) else None)(call(session, "tally_sync_status", "{}")),
        60, what="the bill to be sent")
    assert key not in json.dumps(status)
    command_lines = connectors_running(session.root)
    assert command_lines and all(key not in line for line in command_lines), command_lines
    files = settings_files(session.root)
    assert any(f.endswith("tally-sync.json") for f in files), files
    for f in files:
        with open(f) as saved:
            assert key not in saved.read()

    # Closing the window stops the connector and keeps the settings.
    session.request_close(session.main_window())
    assert program.wait(timeout=60) == 0
    wait_until(lambda: not connectors_running(session.root), 10, what="the connector to end")
    assert any(f.endswith("tally-sync.json") for f in settings_files(session.root))
    assert key not in program.stderr()

    # The next start resumes the sync by itself.
    program = open_engine_page(session, first_start=False)
    status = wait_until(lambda: (lambda s: s if s["running"] and s["recent"] and
                                 s["lastEvent"].get("event") == "idle" else None)(
        call(session, "tally_sync_status", "{}")), 60, what="the sync to resume")
    assert status["configured"] is True and status["port"] == tally.port, status
    session.screenshot("tally-sync-resumed")

    session.request_close(session.main_window())
    assert program.wait(timeout=60) == 0
    assert key not in program.stderr()
    wait_until(lambda: not connectors_running(session.root), 10, what="the connector to end")


def test_closing_with_every_kind_of_work_under_way_ends_within_seconds(session, standin):
    """Local mode on the build's installation (demo engine, Debian's MariaDB)
    with the update test build as its program, and all at once: an import
    waiting on a slow Tally, the background sync running, the start-up's
    update check stalled on the network and a document whose drawing waits
    for an image that never comes. Closing the window stops and joins every
    piece of work: the program ends within seconds with nothing left."""
    import shutil
    import threading

    from test_updates import MANIFEST, PROGRAM, Release, runtime_processes
    from zvtest.server import Response

    stage = os.path.dirname(os.path.abspath(os.environ["ZV_E2E_PROGRAM"]))
    install = os.path.join(session.root, "opt", "zentavo")
    shutil.copytree(stage, install, symlinks=True)
    shutil.copy2(PROGRAM, os.path.join(install, "zentavo"))

    never = threading.Event()
    server = session.server()

    def stalled(handler):
        never.wait(60)
        return Response("", content_type="application/octet-stream")

    server.route(MANIFEST, stalled)
    server.route("/stalled.png", stalled)
    tally = standin(delay_ms=20000)
    try:
        program = session.launch(os.path.join(install, "zentavo"), env={
            "ZV_TEST_UPDATE_MANIFEST_URLS": server.url(MANIFEST),
            "ZV_TEST_UPDATE_PUBLIC_KEY": Release(session).key})
        session.wait_for_page(lambda u: u.startswith("http://127.0.0.1:") and u.endswith("/"),
                              timeout=120, what="the engine's page")
        wait_until(lambda: session.evaluate("!!window.zentavo && !!document.getElementById('tally-sync')"),
                   20, what="the engine's page with its bridge")
        server.wait_for_hits(MANIFEST, 1, timeout=30)

        key = json.loads(session.evaluate("""(() => { window.__key = null;
          fetch("/api/tally/sync-key").then(r => r.json()).then(k => window.__key = k.token);
          return true; })()""") and wait_until(
            lambda: json.dumps(session.evaluate("window.__key")) if session.evaluate("window.__key") else None,
            20, what="the sync key"))
        call(session, "tally_sync_start",
             '{token: %s, server: location.origin + "/api", port: %d}' % (json.dumps(key), tally.port))
        start_import(session, tally.port)
        wait_until(lambda: (lambda s: s and s["events"] and s["events"][0]["event"] == "started")(
            page_state(session)), 30, what="the import to start")
        session.evaluate("""(() => { window.__drawn = null;
          window.zentavo.invoke("render_document",
              {html: '<!doctype html><p>Bill 17</p><img src="%s">', action: "pdf"})
            .then(v => window.__drawn = {length: v.byteLength}, e => window.__drawn = {error: String(e)});
          return true; })()""" % server.url("/stalled.png"))
        server.wait_for_hits("/stalled.png", 1, timeout=30)
        wait_until(lambda: call(session, "tally_sync_status", "{}")["running"], 30, what="the sync to run")
        assert len(connectors_running(session.root)) >= 2  # the import's and the sync's
        runtime = runtime_processes(session.root)
        assert any("mariadbd" in line for line in runtime.values()), runtime
        assert session.evaluate("JSON.stringify(window.__drawn)") == "null"

        closed = time.monotonic()
        session.request_close(session.main_window())
        ended = program.wait(timeout=30)
        assert ended == 0, program.stderr()
        took = time.monotonic() - closed
        assert took < 8, f"the program took {took:.1f} s to end"
        assert "did not stop" not in program.stderr(), program.stderr()
        wait_until(lambda: not connectors_running(session.root), 5, what="the connectors to end")
        wait_until(lambda: not runtime_processes(session.root), 5, what="the server and engine to end")
    finally:
        never.set()
