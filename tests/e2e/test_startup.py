"""Start-up and the start address, on the real program."""

import os
import re
import signal
import stat
import subprocess
import time
import urllib.parse

from zvtest import procstat, start_trace
from zvtest.server import report_script
from zvtest.session import wait_until

HOSTED_URL = os.environ.get("ZV_E2E_HOSTED_URL", "https://app.zentavo.com/")
STARTING = "zentavo://app.invalid/starting.html"
ENGINE_DAMAGED = ("Zentavo's own files have been changed or damaged. Please reinstall Zentavo "
                  "\u2014 your books are not affected.")


def app_page(server, path="/app/", title="Shop"):
    server.route(path, f"<!doctype html><title>{title}</title><h1>{title}</h1>" +
                 report_script("{page: location.href, title: document.title}"))
    return server.url(path)


def test_cloud_start_on_zentavo_url(session):
    server = session.server()
    address = app_page(server)
    program = session.launch(env={"ZENTAVO_URL": address})
    window = session.main_window()
    # The page itself reports that it loaded in the window.
    server.wait_for_report(lambda r: r.get("page") == address)
    assert session.page_url() == address

    # Label "main" is internal; the title, size, minimum size and centring show.
    x, y, width, height = session.geometry(window)
    assert (width, height) == (1440, 900)
    assert (x, y) == ((1920 - 1440) // 2, (1080 - 900) // 2)
    hints = session.xprop(window, "WM_NORMAL_HINTS")
    assert "minimum size: 1024 by 640" in hints
    assert session.xprop(window, "WM_NAME").endswith('"Zentavo"')
    assert program.running()


def test_invalid_zentavo_url_falls_back_to_builtin_address(session):
    # The built-in address is on the internet; the test server stands in as
    # the proxy the web view must go through, so the test sees where the
    # window went without any network.
    proxy = session.server()
    hosted = urllib.parse.urlsplit(HOSTED_URL)
    tunnel = f"{hosted.hostname}:{hosted.port or (443 if hosted.scheme == 'https' else 80)}"
    session.launch(env={"ZENTAVO_URL": "this is not an address",
                        "https_proxy": proxy.url(), "http_proxy": proxy.url()})
    wait_until(lambda: any(method == "CONNECT" and path == tunnel or
                           method == "GET" and path.startswith(HOSTED_URL)
                           for _, method, path, _ in proxy.requests),
               30, what=f"the window to open {HOSTED_URL}")


def test_zentavo_local_0_opens_cloud_with_installation_present(session):
    server = session.server()
    address = app_page(server)
    program = session.install(local=True)
    session.launch(program, env={"ZENTAVO_LOCAL": "0", "ZENTAVO_URL": address})
    server.wait_for_report(lambda r: r.get("page") == address)
    assert session.page_url() == address


def start_page_state(session):
    return session.evaluate(
        "JSON.stringify({url: location.href, t: document.getElementById('t').textContent,"
        " m: document.getElementById('m').textContent,"
        " failed: document.body.classList.contains('failed')})")


def check_local_start(session, value):
    server = session.server()
    address = app_page(server)
    program = session.install(local=True)
    env = {"ZENTAVO_URL": address}
    if value is not None:
        env["ZENTAVO_LOCAL"] = value
    session.launch(program, env=env)
    session.wait_for_page(lambda u: u == STARTING, what="the start page")
    import json
    # The fixture's engine is not the one built with the program: the start
    # stops at the engine check and says so on the start page.
    state = wait_until(lambda: (lambda s: s if s["failed"] else None)(
        json.loads(start_page_state(session))), 15, what="the start failure")
    assert state["t"] == "Zentavo could not open your books"
    assert state["m"] == ENGINE_DAMAGED
    session.screenshot("engine-damaged")
    # The cloud page was not opened.
    assert server.hits("/app/") == []


def test_zentavo_local_unset_starts_local_mode(session):
    check_local_start(session, None)


def test_zentavo_local_00_starts_local_mode(session):
    check_local_start(session, "00")


def test_zentavo_local_1_starts_local_mode(session):
    check_local_start(session, "1")


def test_local_start_moves_to_the_engine_and_exit_stops_it(session):
    # The build's own installation: the demo engine and Debian's MariaDB.
    stage = os.path.dirname(os.path.abspath(os.environ["ZV_E2E_PROGRAM"]))
    assert os.path.exists(os.path.join(stage, "local-runtime", "engine", "zentavo-engine"))
    program = session.launch(os.path.join(stage, "zentavo"))
    session.wait_for_page(lambda u: u == STARTING, what="the start page")
    engine = session.wait_for_page(
        lambda u: u.startswith("http://127.0.0.1:") and u.endswith("/"), timeout=90,
        what="the engine's page")
    port = int(engine.rsplit(":", 1)[1].strip("/"))
    assert port > 0
    children = _runtime_processes(session.root)
    assert any("mariadbd" in c for c in children), children
    assert any("zentavo-engine" in c for c in children), children
    _check_secrets_stay_secret(session)
    # The demo engine proved its database account on its page.
    books = wait_until(lambda: session.evaluate("document.getElementById('books').textContent"),
                       20, what="the engine's page")
    assert "this is start number 1." in books, books
    # The page is there before it is painted: give the window a moment.
    session.evaluate("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))), 0")
    time.sleep(1)
    session.screenshot("engine-page")

    session.request_close(session.main_window())
    assert program.wait(timeout=60) == 0
    # The exit steps stopped the engine and the database server.
    wait_until(lambda: not _runtime_processes(session.root), 10, what="the runtime to stop")
    _check_files_are_private(session)


def test_losing_the_display_still_stops_the_runtime(session):
    # The X server goes away under a running local mode (the session ended):
    # the program cannot keep its window, but it stops the engine and the
    # database server before it ends, and the books are there next time.
    stage = os.path.dirname(os.path.abspath(os.environ["ZV_E2E_PROGRAM"]))
    program = session.launch(os.path.join(stage, "zentavo"))
    session.wait_for_page(lambda u: u.startswith("http://127.0.0.1:") and u.endswith("/"),
                          timeout=90, what="the engine's page")
    assert any("mariadbd" in c for c in _runtime_processes(session.root))
    os.killpg(session.xvfb.pid, signal.SIGKILL)
    session.xvfb.wait()
    program.wait(timeout=60)
    assert "lost its connection to the display" in program.stderr()
    wait_until(lambda: not _runtime_processes(session.root), 10, what="the runtime to stop")
    # The server was shut down cleanly: the next start finds the books.
    session.start_x()
    session.launch(os.path.join(stage, "zentavo"))
    session.wait_for_page(lambda u: u.startswith("http://127.0.0.1:") and u.endswith("/"),
                          timeout=90, what="the engine's page again")
    books = wait_until(lambda: session.evaluate("document.getElementById('books').textContent"),
                       20, what="the engine's page")
    assert "this is start number 2." in books, books


def _check_files_are_private(session):
    """Every file and folder the program (and its server and engine) made is
    for the user alone: books, secrets, logs, the web view's cookies."""
    folders = [os.path.join(base, "com.velmorant.zentavo") for base in (
        session.data_home, session.cache_home, session.config_home, session.runtime_dir)]
    seen = []
    for top in folders:
        if not os.path.exists(top):
            continue
        for folder, names, files in os.walk(top):
            for path in [folder] + [os.path.join(folder, n) for n in files]:
                mode = os.lstat(path).st_mode
                if stat.S_ISLNK(mode):
                    continue
                seen.append(path)
                assert mode & 0o077 == 0, f"{path} is open to others: {oct(mode & 0o777)}"
    names = {os.path.basename(p) for p in seen}
    for expected in ("secrets.env", "engine.log", "mariadb.cnf", "cookies.sqlite"):
        assert expected in names, f"{expected} not found among {sorted(names)}"


def test_closing_the_window_during_the_local_start_leaves_nothing_running(session):
    stage = os.path.dirname(os.path.abspath(os.environ["ZV_E2E_PROGRAM"]))
    program = session.launch(os.path.join(stage, "zentavo"))
    session.wait_for_page(lambda u: u == STARTING, what="the start page")
    # The first start is still setting up its database: close at once.
    session.request_close(session.main_window())
    assert program.wait(timeout=60) == 0
    assert not _runtime_processes(session.root)
    # Nothing started later either.
    time.sleep(2)
    assert not _runtime_processes(session.root)


def _check_secrets_stay_secret(session):
    """The engine's secrets are in its environment, never on any command
    line; the secrets file and the protection key are the user's alone."""
    secrets = []
    for process in procstat.running():
        if not process.args[0].endswith("zentavo-engine") or session.root not in process.environment:
            continue
        for pair in process.environment.split("\0"):
            name, _, value = pair.partition("=")
            if name in ("DB_PASSWORD", "ACCESS_TOKEN_SECRET", "JWT_SECRET", "REFRESH_TOKEN_SECRET"):
                secrets.append(value)
    assert len(secrets) == 4 and all(len(v) == 48 for v in secrets), secrets
    for process in procstat.running():
        line = " ".join(process.args)
        assert not any(secret in line for secret in secrets), line
    local = os.path.join(session.data_home, "com.velmorant.zentavo", "local")
    key = os.path.join(session.config_home, "com.velmorant.zentavo", "protection.key")
    for path in (os.path.join(local, "secrets.env"), key):
        assert oct(os.stat(path).st_mode & 0o777) == oct(0o600), path


def _runtime_processes(root):
    """Command lines of running processes that use this session's folders."""
    return [" ".join(p.args) for p in procstat.running()
            if (root in " ".join(p.args) or root in p.environment)
            and any(name in p.args[0] for name in ("mariadbd", "zentavo-engine"))]


def test_closing_the_window_ends_the_program(session):
    server = session.server()
    program = session.launch(env={"ZENTAVO_URL": app_page(server)})
    session.request_close(session.main_window())
    assert program.wait(timeout=20) == 0
    assert session.windows() == []


def test_no_display_fails_to_start(session):
    program = session.launch(env={"DISPLAY": None}, wait_for_window=False)
    status = program.wait(timeout=30)
    assert status != 0
    assert program.stderr().startswith("Zentavo failed to start: ")


def _marks(program):
    return start_trace.parse(program.stderr())


def test_start_trace_gives_the_timeline_in_order_and_only_when_asked(session):
    # The start-up benchmarks read the program's steps from these marks, on
    # the clock they read themselves.
    server = session.server()
    address = app_page(server)
    before = time.monotonic()
    program = session.launch(env={"ZENTAVO_URL": address, "ZENTAVO_START_TRACE": "1"})
    server.wait_for_report(lambda r: r.get("page") == address)
    wait_until(lambda: any(w.startswith("page load finished " + address)
                           for _, w in _marks(program)), 10, what="the load mark")
    marks = _marks(program)
    at = {}
    for when, what in marks:
        at.setdefault(what, when)
    steps = ["main", "only instance", "display open", "web context made", "window shown",
             "web view shown", "page load started " + address,
             "page load committed " + address, "page load finished " + address]
    for step in steps:
        assert step in at, (step, marks)
    times = [at[step] for step in steps]
    assert times == sorted(times), marks
    assert before <= times[0] <= time.monotonic()
    session.request_close(session.main_window())
    assert program.wait(timeout=30) == 0

    quiet = session.launch(env={"ZENTAVO_URL": address})
    server.wait_for_report(lambda r: r.get("page") == address)
    assert _marks(quiet) == []
    session.request_close(session.main_window())
    assert quiet.wait(timeout=30) == 0


def test_the_window_is_never_black_before_the_page_paints(session):
    # The window appears before its web view is built; until the page paints
    # it shows the theme's background, never an unpainted (black) area.
    from zvtest import x11
    server = session.server()
    address = app_page(server)
    with x11.Display(session.display) as display:
        display.watch_maps()
        program = session.launch(env={"ZENTAVO_URL": address}, wait_for_window=False)
        assert display.wait_for_map("Zentavo", 30) is not None
        window = display.last_mapped
        seen = []
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            rows = display.pixels(window, 700, 430, 40, 40)
            if rows is not None:
                seen.append(min(min(pixel) for row in rows for pixel in row))
            time.sleep(0.005)
    assert seen, "the window could not be read"
    assert min(seen) > 100, seen
    server.wait_for_report(lambda r: r.get("page") == address)
    assert program.running()


def test_without_a_gpu_the_web_processes_paint_without_emulated_gl(session):
    # No render node (as under Xvfb here): WebKit's DMA-BUF renderer is left
    # off for the web processes; a choice the user made stays.
    if any(name.startswith("renderD") for name in (os.listdir("/dev/dri")
                                                    if os.path.isdir("/dev/dri") else [])):
        import pytest
        pytest.skip("this computer has a GPU render node")
    server = session.server()
    address = app_page(server)

    def web_process_environment(program):
        def found():
            for child in procstat.descendants(program.pid):
                try:
                    with open(f"/proc/{child}/cmdline", "rb") as cmdline:
                        if b"WebKitWebProcess" not in cmdline.read().split(b"\0")[0]:
                            continue
                    with open(f"/proc/{child}/environ", "rb") as environ:
                        return environ.read().split(b"\0")
                except OSError:
                    continue
            return None
        return wait_until(found, 30, what="a web process")

    for given, expected in ((None, b"WEBKIT_DISABLE_DMABUF_RENDERER=1"),
                            ("0", b"WEBKIT_DISABLE_DMABUF_RENDERER=0")):
        program = session.launch(env={"ZENTAVO_URL": address,
                                      "WEBKIT_DISABLE_DMABUF_RENDERER": given})
        server.wait_for_report(lambda r: r.get("page") == address)
        assert expected in web_process_environment(program)
        session.request_close(session.main_window())
        assert program.wait(timeout=30) == 0


def test_help_and_version_answer_without_a_window_or_books(session):
    program = session.install(local=True)
    for argument, expected in (("--version", None), ("--help", "Usage: zentavo\n")):
        result = subprocess.run([program, argument], env=session.environment(), cwd=session.home,
                                capture_output=True, text=True, timeout=30)
        assert result.returncode == 0, result.stderr
        if expected:
            assert result.stdout.startswith(expected)
        else:
            assert re.fullmatch(r"Zentavo \d+\.\d+\.\d+\S*\n", result.stdout), result.stdout
        assert result.stderr == ""
    # Nothing was set up: no window, no data folder, no books.
    assert session.windows() == []
    assert not os.path.exists(os.path.join(session.data_home, "com.velmorant.zentavo"))
