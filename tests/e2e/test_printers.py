"""The printer commands on the real program: the demo engine's page lists the
printers of a private CUPS server and prints a test receipt on one; the
argument check refuses what the commands cannot take; and the program run
from the build, as the README runs it, works on a machine without printers."""

import json
import os
import subprocess

from zvtest.cups import PrivateCups
from zvtest.session import free_port, wait_until

ENGINE = os.environ.get("ZV_E2E_ENGINE", "")
FIXTURE = os.environ.get("ZV_E2E_COMMANDS_FIXTURE", "")

# The panel's test receipt: ESC @, the text, three line feeds, GS V 66 0.
RECEIPT = (b"\x1b@" + b"Zentavo test receipt\nTea x 2        40.00\nTotal          40.00\n" +
           b"\n\n\n\x1dVB\x00")

# Runs in the page: calls each (key, name, args) in turn and reports
# {key: {value} or {error}}.
CALLS = """<!doctype html><meta charset="utf-8"><title>calls</title><script>
(async () => {
  const out = {};
  for (const [key, name, args] of %s) {
    try { out[key] = {value: await window.zentavo.invoke(name, args)}; }
    catch (error) { out[key] = {error: error}; }
  }
  await fetch('/report', {method: 'POST', body: JSON.stringify(out)});
})();
</script>"""


class DemoEngine:
    """The bundled demo engine on a loopback port, without a books database."""

    def __init__(self, root):
        self.port = free_port()
        self.log = open(os.path.join(root, "engine.log"), "w")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "PORT": str(self.port),
               "ZENTAVO_APP_VERSION": "0.5.77"}
        self.process = subprocess.Popen([ENGINE], env=env, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=self.log, start_new_session=True)

    def url(self):
        return f"http://127.0.0.1:{self.port}/"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


def panel_text(session):
    return session.evaluate("document.getElementById('printers').innerText")


def test_engine_page_lists_printers_and_prints_a_test_receipt(session):
    with PrivateCups(os.path.join(session.root, "cups")) as cups, DemoEngine(session.root) as engine:
        cups.add_queue("Till", comment="Front desk")
        cups.add_queue("Kitchen")
        cups.set_default("Till")
        env = dict(cups.environment(), ZENTAVO_URL=engine.url())
        program = session.launch(env=env)
        session.wait_for_page(lambda url: url == engine.url(), what="the engine's page")

        # The page's own call, as the page's script sees the reply.
        session.evaluate("window.zentavo.invoke('list_printers').then("
                         "v => window.__printers = JSON.stringify(v)), 0")
        listed = wait_until(lambda: session.evaluate("window.__printers || ''"), 20,
                            what="the printer list")
        assert json.loads(listed) == [
            {"name": "Kitchen", "label": "Kitchen", "is_default": False, "state": "ready"},
            {"name": "Till", "label": "Front desk", "is_default": True, "state": "ready"},
        ]
        # The panel shows them, each with its button.
        wait_until(lambda: "Front desk (Till) — default — ready" in panel_text(session), 20,
                   what="the panel's list")
        assert "Kitchen — ready" in panel_text(session)

        session.evaluate("document.querySelector('li[data-printer=\"Till\"] button').click(), 0")
        wait_until(lambda: "Printed a test receipt on Till." in panel_text(session), 30,
                   what="the receipt to be printed")
        assert cups.printed("Till") == [RECEIPT]
        assert cups.printed("Kitchen") == []
        session.evaluate("document.getElementById('printers').scrollIntoView(), 0")
        session.screenshot_when("printer-panel", lambda i: i.hex(5, 5) == "#ffffff")
        assert program.running()
        program.stop()


def test_argument_check_refuses_byte_256_and_more(session):
    with PrivateCups(os.path.join(session.root, "cups")) as cups:
        cups.add_queue("Till")
        cups.set_default("Till")
        server = session.server()
        bad_data = [256, -1, 1.5, "27"]
        calls = [[f"raw{i}", "print_raw", {"printer": "Till", "data": [27, value]}]
                 for i, value in enumerate(bad_data)]
        calls += [["rawText", "print_raw", {"data": "abc"}],
                  ["pdf256", "print_pdf", {"data": [256]}],
                  ["pdf", "print_pdf", {"printer": "Till", "data": [37, 80, 68, 70]}],
                  ["empty", "print_raw", {"printer": "Nowhere", "data": []}],
                  ["missing", "print_raw", {"printer": "  Back office ", "data": [1]}]]
        server.route("/calls/", CALLS % json.dumps(calls))
        session.launch(env=dict(cups.environment(), ZENTAVO_URL=server.url("/calls/")))
        report = server.wait_for_report(lambda r: "missing" in r, timeout=30)
        refused = ('The command print_raw needs the argument "data" as a list of whole numbers '
                   'from 0 to 255.')
        for i in range(len(bad_data)):
            assert report[f"raw{i}"] == {"error": refused}, bad_data[i]
        assert report["rawText"] == {"error": refused}
        assert report["pdf256"] == {"error": refused.replace("print_raw", "print_pdf")}
        assert report["pdf"] == {"error": "Direct PDF printing is not available on this computer."}
        assert report["empty"] == {"error": "Nothing to print."}
        assert report["missing"] == {
            "error": 'No printer called "Back office" is installed on this computer.'}
        # Nothing reached the printer.
        assert cups.printed("Till") == []
        assert "Till" not in cups.tool("lpstat", "-W", "all", "-o")


def test_argument_check_refuses_port_70000(session):
    # No command of the program takes a port yet; the fixture's "port"
    # command decodes one exactly as the commands do, through the real bridge.
    server = session.server()
    calls = [["p70000", "port", {"port": 70000}], ["p65536", "port", {"port": 65536}],
             ["negative", "port", {"port": -1}], ["text", "port", {"port": "9000"}],
             ["p0", "port", {"port": 0}], ["p65535", "port", {"port": 65535}],
             ["absent", "port", {}]]
    server.route("/calls/", CALLS % json.dumps(calls))
    session.launch(FIXTURE, env={"ZV_FIXTURE_URL": server.url("/calls/")})
    report = server.wait_for_report(lambda r: "absent" in r, timeout=30)
    refused = {"error": 'The command port needs the argument "port" as a whole number from 0 to 65535.'}
    for key in ("p70000", "p65536", "negative", "text"):
        assert report[key] == refused, key
    assert report["p0"] == {"value": 0}
    assert report["p65535"] == {"value": 65535}
    assert report["absent"] == {"value": None}


def test_readme_run_on_a_computer_without_printers(session):
    # The build's own installation in local mode, as scripts/run starts it,
    # on a computer with no printing service at all.
    stage = os.path.dirname(os.path.abspath(os.environ["ZV_E2E_PROGRAM"]))
    program = session.launch(os.path.join(stage, "zentavo"), env={
        "CUPS_SERVER": os.path.join(session.root, "no-printing-service.sock"),
        "CUPS_SERVERROOT": session.root})
    session.wait_for_page(lambda u: u.startswith("http://127.0.0.1:") and u.endswith("/"),
                          timeout=150, what="the engine's page")
    wait_until(lambda: "This computer has no printers." in panel_text(session), 20,
               what="the panel to say there are no printers")
    session.evaluate("window.zentavo.invoke('print_raw', {data: [27, 64, 10]}).catch("
                     "e => window.__printed = e), 0")
    assert wait_until(lambda: session.evaluate("window.__printed || ''"), 20,
                      what="print_raw's reply") == "This computer has no default printer set."
    # The engine's page is white where the start page is not; it paints a
    # moment after it loaded.
    session.evaluate("document.getElementById('printers').scrollIntoView(), 0")
    session.screenshot_when("engine-page-without-printers", lambda i: i.hex(5, 5) == "#ffffff")
    session.request_close(session.main_window())
    assert program.wait(timeout=60) == 0
