"""The command surface on the real program: who may call, what replies look
like, and the run-mode commands."""

import json
import os
import signal

from zvtest.server import Response, report_script
from zvtest.session import wait_until

# Runs in the page: calls each (name, args) and reports {name: {value} or {error}}.
CALLS = """<!doctype html><meta charset="utf-8"><title>calls</title><script>
(async () => {
  const out = {page: location.href, hasBridge: !!window.zentavo};
  for (const [key, name, args] of %s) {
    try { out[key] = {value: await window.zentavo.invoke(name, args)}; }
    catch (error) { out[key] = {error: error}; }
  }
  await fetch('/report', {method: 'POST', body: JSON.stringify(out)});
})();
</script>%s"""

# Runs in a frame: calls the shell directly, as a hostile page would without
# the bridge script, and reports what came back.
RAW_CALL = """<!doctype html><title>frame</title><script>
fetch('zentavo-ipc://localhost/desktop_mode', {method: 'POST', body: '{}'})
  .then(async r => ({status: r.status, body: await r.text()}))
  .catch(e => ({failed: String(e)}))
  .then(out => fetch('/report', {method: 'POST', body: JSON.stringify(Object.assign({frame: location.href}, out))}));
</script>"""

REFUSED = "This page is not allowed to use Zentavo's commands."


def calls_page(server, calls, extra="", path="/calls/"):
    server.route(path, CALLS % (json.dumps(calls), extra))
    return server.url(path)


def mode_file(session):
    return os.path.join(session.data_home, "com.velmorant.zentavo", "mode")


def write_mode(session, content):
    os.makedirs(os.path.dirname(mode_file(session)), exist_ok=True)
    with open(mode_file(session), "w") as out:
        out.write(content)


def test_allowed_origins_and_a_refused_frame_inside_an_allowed_page(session):
    page = session.server()
    other_port = session.server()
    foreign = session.server("127.0.0.2")
    foreign.route("/frame/", RAW_CALL)
    other_port.route("/frame/", RAW_CALL)
    frames = (f'<iframe src="{foreign.url("/frame/")}"></iframe>'
              f'<iframe src="{other_port.url("/frame/")}"></iframe>')
    address = calls_page(page, [["mode", "desktop_mode", {}]], frames)
    session.launch(env={"ZENTAVO_URL": address})

    report = page.wait_for_report(lambda r: "mode" in r)
    assert report["mode"] == {"value": {"mode": None, "localAvailable": False}}
    # Another port of 127.0.0.1 is one of the engine's origins: allowed.
    allowed = other_port.wait_for_report(lambda r: "frame" in r)
    assert allowed["status"] == 200
    assert json.loads(allowed["body"]) == {"mode": None, "localAvailable": False}
    # A frame of another origin gets the refusal, whatever page holds it.
    refused = foreign.wait_for_report(lambda r: "frame" in r)
    assert refused["status"] == 400
    assert json.loads(refused["body"]) == REFUSED


def test_localhost_is_allowed(session):
    server = session.server()
    address = calls_page(server, [["mode", "desktop_mode", {}]]).replace("127.0.0.1", "localhost")
    session.launch(env={"ZENTAVO_URL": address})
    report = server.wait_for_report(lambda r: "mode" in r)
    assert report["mode"] == {"value": {"mode": None, "localAvailable": False}}


def test_a_page_of_another_host_is_refused(session):
    server = session.server("127.0.0.2")
    session.launch(env={"ZENTAVO_URL": calls_page(server, [["mode", "desktop_mode", {}]])})
    report = server.wait_for_report(lambda r: "mode" in r)
    assert report["mode"] == {"error": REFUSED}


def test_the_packed_start_page_may_call(session):
    program = session.install(local=True)
    session.launch(program)
    session.wait_for_page(lambda url: url.endswith("/starting.html"))
    session.evaluate("window.zentavo.invoke('desktop_mode').then(v => window.__zvReply = v, "
                     "e => window.__zvReply = {error: e}), 0")
    reply = wait_until(lambda: session.evaluate("JSON.stringify(window.__zvReply || null)"),
                       20, what="the start page's reply")
    reply = json.loads(reply)
    assert reply["localAvailable"] is True


def test_argument_errors_unknown_names_and_dialogs(session):
    server = session.server()
    calls = [["wrongKey", "choose_mode", {"Mode": "copy"}],
             ["unknown", "no_such_command", {}],
             ["wrongCase", "Desktop_Mode", {}]]
    dialogs = ("<script>window.__dialogs = [alert('x'), confirm('y'), prompt('z')];"
               "fetch('/report',{method:'POST',body:JSON.stringify({dialogs: String(window.__dialogs)})});"
               "</script>")
    session.launch(env={"ZENTAVO_URL": calls_page(server, calls, dialogs)})
    report = server.wait_for_report(lambda r: "wrongKey" in r)
    assert report["wrongKey"] == {
        "error": 'The command choose_mode needs the argument "mode" as text.'}
    assert report["unknown"] == {"error": 'Zentavo has no command named "no_such_command".'}
    assert report["wrongCase"] == {"error": 'Zentavo has no command named "Desktop_Mode".'}
    assert not os.path.exists(mode_file(session))
    # alert, confirm and prompt answer at once and show nothing.
    dialogs_report = server.wait_for_report(lambda r: "dialogs" in r)
    assert dialogs_report["dialogs"] == ",false,"
    assert len(session.windows()) == 1


def test_desktop_mode_reads_the_file_and_zentavo_local(session):
    cases = [
        # (mode file, ZENTAVO_LOCAL, local installation, expected reply)
        ("local\n", None, True, {"mode": "local", "localAvailable": True}),
        ("Local", None, False, {"mode": None, "localAvailable": False}),
        ("cloud", "1", False, {"mode": "local", "localAvailable": False}),
        ("local", "0", True, {"mode": "cloud", "localAvailable": True}),
        ("copy", "10", False, {"mode": "copy", "localAvailable": False}),
    ]
    server = session.server()
    address = calls_page(server, [["mode", "desktop_mode", {}]])
    for index, (content, local_env, installed, expected) in enumerate(cases):
        write_mode(session, content)
        program = session.install(local=installed, folder=f"install-{index}")
        # With a local installation the window shows the start page unless
        # ZENTAVO_LOCAL is "0": the cloud page is where the page can report.
        env = {"ZENTAVO_URL": address, "ZENTAVO_LOCAL": local_env}
        if installed and local_env != "0":
            env["ZENTAVO_LOCAL"] = "0"
            expected = dict(expected, mode="cloud")
        seen = len(server.reports)
        running = session.launch(program, env=env)
        wait_until(lambda: len(server.reports) > seen, 20, what="the page's report")
        report = server.reports[seen]
        assert report["mode"] == {"value": expected}, (content, local_env, installed)
        running.stop()


def test_choose_mode_errors_leave_the_file_unchanged(session):
    write_mode(session, "cloud")
    server = session.server()
    calls = [["local", "choose_mode", {"mode": "local"}],
             ["empty", "choose_mode", {"mode": ""}],
             ["upper", "choose_mode", {"mode": "Copy"}]]
    program = session.launch(env={"ZENTAVO_URL": calls_page(server, calls)})
    report = server.wait_for_report(lambda r: "upper" in r)
    assert report["local"] == {"error": "This copy of Zentavo cannot keep books on this computer."}
    assert report["empty"] == {"error": "unknown mode "}
    assert report["upper"] == {"error": "unknown mode Copy"}
    assert open(mode_file(session)).read() == "cloud"
    assert program.running()


def test_choose_mode_copy_restarts_into_exactly_one_new_window(session):
    server = session.server()
    served = []

    def page(handler):
        # The first load chooses; the restarted instance's load only reports.
        served.append(1)
        if len(served) == 1:
            return Response(CALLS % (json.dumps([["choose", "choose_mode", {"mode": "copy"}]]), ""))
        return Response("<!doctype html><title>again</title>" + report_script("{again: true}"))

    server.route("/calls/", page)
    program = session.launch(env={"ZENTAVO_URL": server.url("/calls/")})
    session.main_window()
    # The first instance ends through its normal exit; a new one opens its own
    # window on the same page.
    assert program.wait(timeout=30) == 0
    assert open(mode_file(session)).read() == "copy"
    server.wait_for_report(lambda r: r.get("again"), timeout=30)
    windows = session.windows()
    try:
        assert len(windows) == 1
        # X may hand the new window the same id; the process tells them apart.
        assert int(session.xdotool("getwindowpid", str(windows[0]))) != program.pid
    finally:
        for window in windows:
            pid = int(session.xdotool("getwindowpid", str(window)))
            os.kill(pid, signal.SIGTERM)
            wait_until(lambda: not os.path.exists(f"/proc/{pid}") or
                       open(f"/proc/{pid}/stat").read().split(") ")[1][0] == "Z", 15,
                       what="the new instance to end")


# Sends one hostile body straight to the shell (no bridge script: a page
# cannot even build a 200,000-deep value for JSON.stringify) and then makes
# an ordinary call, reporting both.
HOSTILE = """<!doctype html><meta charset="utf-8"><title>hostile</title><script>
(async () => {
  const deep = 200000;
  const bodies = {
    nested: '{"map":' + '['.repeat(deep) + ']'.repeat(deep) + '}',
    huge: '{"mode":"' + 'x'.repeat(100 * 1024 * 1024) + '"}',
  };
  const out = {};
  for (const [key, command] of [["nested", "desktop_mode"], ["huge", "choose_mode"]]) {
    const response = await fetch('zentavo-ipc://localhost/' + command, {
      method: 'POST', headers: {'Content-Type': 'text/plain'}, body: bodies[key]});
    out[key] = {status: response.status, body: await response.text()};
    bodies[key] = null;
    out[key + 'Then'] = await window.zentavo.invoke("desktop_mode");
  }
  await fetch('/report', {method: 'POST', body: JSON.stringify(out)});
})();
</script>"""


def test_a_deeply_nested_and_a_100_mb_body_are_argument_errors(session):
    write_mode(session, "cloud")
    server = session.server()
    server.route("/hostile/", HOSTILE)
    program = session.launch(env={"ZENTAVO_URL": server.url("/hostile/")})
    report = server.wait_for_report(lambda r: "hugeThen" in r, timeout=90)
    assert report["nested"]["status"] == 400
    assert json.loads(report["nested"]["body"]) == (
        "The command desktop_mode needs its arguments nested no more than 64 levels deep.")
    assert report["huge"]["status"] == 400
    assert json.loads(report["huge"]["body"]) == (
        "The command choose_mode was sent more than 16 MiB of arguments, more than Zentavo accepts.")
    # The program lives on, answers, and changed nothing.
    assert report["nestedThen"] == {"mode": "cloud", "localAvailable": False}
    assert report["hugeThen"] == {"mode": "cloud", "localAvailable": False}
    assert open(mode_file(session)).read() == "cloud"
    assert program.running()


ASK = ("window.zentavo.invoke('desktop_mode').then(v => window.__zvReply = {value: v}, "
       "e => window.__zvReply = {error: e}), 0")


def ask_desktop_mode(session):
    """Calls desktop_mode from the window's current top page."""
    session.evaluate("window.__zvReply = null, 0")
    session.evaluate(ASK)
    reply = wait_until(lambda: session.evaluate("JSON.stringify(window.__zvReply)") != "null" and
                       session.evaluate("JSON.stringify(window.__zvReply)"), 20,
                       what="the page's reply")
    return json.loads(reply)


def test_local_mode_refuses_loopback_pages_before_the_engine_is_known(session):
    # The fixture installation's engine fails its check: local mode whose
    # engine never answers. A page on a loopback port is then no engine's.
    other = session.server()
    address = calls_page(other, [["mode", "desktop_mode", {}]])
    program = session.install(local=True)
    session.launch(program)
    session.wait_for_page(lambda u: u.endswith("/starting.html"), what="the start page")
    wait_until(lambda: session.evaluate("document.body.classList.contains('failed')"), 20,
               what="the start failure")
    assert ask_desktop_mode(session)["value"]["localAvailable"] is True
    session.evaluate(f"location.href = {json.dumps(address)}, 0")
    report = other.wait_for_report(lambda r: "mode" in r, timeout=30)
    assert report["page"] == address
    assert report["mode"] == {"error": REFUSED}


def test_local_mode_lets_only_the_engines_origin_call(session):
    # The build's own installation: the demo engine and Debian's MariaDB.
    stage = os.path.dirname(os.path.abspath(os.environ["ZV_E2E_PROGRAM"]))
    other = session.server()
    other.route("/frame/", RAW_CALL)
    # A foreign frame inside the engine's page moves the whole window to a
    # page of its own on another loopback port, with no click.
    other.route("/mover/", "<!doctype html><title>mover</title><script>"
                f"top.location = {json.dumps(other.url('/calls/'))};</script>")
    calls_page(other, [["mode", "desktop_mode", {}], ["open", "open_address",
                                                     {"address": "https://example.com/"}]])
    session.launch(os.path.join(stage, "zentavo"))
    engine = session.wait_for_page(
        lambda u: u.startswith("http://127.0.0.1:") and u.endswith("/"), timeout=90,
        what="the engine's page")
    assert not engine.startswith(other.url("/"))

    # The engine's own page may call.
    assert ask_desktop_mode(session) == {"value": {"mode": None, "localAvailable": True}}

    # A frame of another loopback port inside it may not.
    session.evaluate("document.body.appendChild(Object.assign(document.createElement('iframe'), "
                     f"{{src: {json.dumps(other.url('/frame/'))}}})), 0")
    framed = other.wait_for_report(lambda r: "frame" in r, timeout=30)
    assert framed["status"] == 400 and json.loads(framed["body"]) == REFUSED

    # Nor may such a frame put a page of its own in the window's place: its
    # move, with no click, is asked of its server and then dropped.
    session.evaluate("document.body.appendChild(Object.assign(document.createElement('iframe'), "
                     f"{{src: {json.dumps(other.url('/mover/'))}}})), 0")
    other.wait_for_hits("/calls/", 1, timeout=30)
    wait_until(lambda: session.evaluate("document.readyState") == "complete", 10,
               what="the engine's page")
    # Had the move gone on, its page would report within moments.
    try:
        other.wait_for_report(lambda r: "mode" in r, timeout=3)
        raise AssertionError("the frame moved the window")
    except AssertionError as error:
        assert "no matching report" in str(error), error
    assert session.page_url() == engine
    assert session.opened() == []
