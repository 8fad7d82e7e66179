"""The local runtime under the real window: its processes end with the
program however it ends, and the books survive."""

import json
import os
import signal
import time
import urllib.request

from zvtest import procstat
from zvtest.session import wait_until
from test_startup import _runtime_processes


def _start_local(session):
    stage = os.path.dirname(os.path.abspath(os.environ["ZV_E2E_PROGRAM"]))
    program = session.launch(os.path.join(stage, "zentavo"))
    # A warm start may be past the start page before anyone looks.
    session.wait_for_page(lambda u: u.startswith("http://127.0.0.1:") and u.endswith("/"),
                          timeout=90, what="the engine's page")
    return program


def _books(session):
    """The demo engine's page counts its starts in the books database: a
    committed row per start."""
    return wait_until(lambda: session.evaluate("document.getElementById('books').textContent"),
                      20, what="the engine's page")


def _server_pid(session):
    """The running server's id, once its pid file names a live process."""
    path = os.path.join(session.data_home, "com.velmorant.zentavo", "local", "database.pid")

    def live_pid():
        try:
            with open(path) as pid_file:
                pid = int(pid_file.read().strip())
        except (OSError, ValueError):
            return None
        return None if _gone(pid) else pid

    return wait_until(live_pid, 20, what="the server's pid file")


def _next_start_finds_the_books(session):
    """After the first run: the next start reads its books, then closes."""
    program = _start_local(session)
    assert "this is start number 2." in _books(session)
    session.request_close(session.main_window())
    assert program.wait(timeout=60) == 0


def _gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True


def _local_folder(session):
    return os.path.join(session.data_home, "com.velmorant.zentavo", "local")


def _servers_of(session):
    """Database servers (set-up servers too) working for this session's
    local folder: their command line names it."""
    folder = _local_folder(session)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or _gone(int(entry)):
            continue
        try:
            with open(f"/proc/{entry}/comm") as comm:
                if comm.read().strip() != "mariadbd":
                    continue
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                if folder.encode() in cmdline.read():
                    found.append(int(entry))
        except OSError:
            continue
    return found


def _program_processes(program):
    """The program and every process it started that still runs."""
    return [p for p in [program.pid] + procstat.descendants(program.pid) if not _gone(p)]


def test_closing_the_window_during_the_first_set_up_with_its_server_frozen_ends_within_seconds(
        session):
    # The set-up tool's own server freezes while it builds the tables; the
    # user closes the window: the program ends within five seconds, nothing
    # of the run is left, and the next start sets up from scratch.
    stage = os.path.dirname(os.path.abspath(os.environ["ZV_E2E_PROGRAM"]))
    program = session.launch(os.path.join(stage, "zentavo"))
    bootstrap = wait_until(lambda: _servers_of(session), 60, interval=0.02,
                           what="the set-up tool's server")
    for pid in bootstrap:
        os.kill(pid, signal.SIGSTOP)
    started_processes = _program_processes(program)
    started = time.monotonic()
    session.request_close(session.main_window())
    assert program.wait(timeout=30) == 0
    assert time.monotonic() - started <= 5, time.monotonic() - started
    wait_until(lambda: not any(not _gone(p) for p in started_processes + bootstrap), 2,
               what="every process of the run to end")
    assert not os.path.exists(os.path.join(_local_folder(session), "database"))
    assert not os.path.exists(os.path.join(_local_folder(session), "database.new"))

    program = _start_local(session)
    assert "this is start number 1." in _books(session)
    session.request_close(session.main_window())
    assert program.wait(timeout=60) == 0


def test_closing_the_window_while_a_frozen_left_over_server_is_put_away_ends_within_seconds(
        session):
    # A server an earlier run left behind is frozen; the next start tries to
    # put it away, and the user closes the window meanwhile: the program ends
    # within five seconds and starts nothing; the old server is left for the
    # next start, which puts it away once it can go on, and finds the books.
    program = _start_local(session)
    assert "this is start number 1." in _books(session)
    left_over = _server_pid(session)
    os.kill(left_over, signal.SIGSTOP)  # the request to end at the program's death waits
    os.kill(program.pid, signal.SIGKILL)
    program.wait(timeout=10)

    stage = os.path.dirname(os.path.abspath(os.environ["ZV_E2E_PROGRAM"]))
    program = session.launch(os.path.join(stage, "zentavo"))
    wait_until(lambda: any("mariadb-admin" in " ".join(p.args) for p in procstat.running()
                           if p.pid in procstat.descendants(program.pid)), 60, interval=0.02,
               what="the shutdown request to the old server")
    started_processes = _program_processes(program)
    started = time.monotonic()
    session.request_close(session.main_window())
    assert program.wait(timeout=30) == 0
    assert time.monotonic() - started <= 5, time.monotonic() - started
    wait_until(lambda: not any(not _gone(p) for p in started_processes), 2,
               what="every process of the run to end")
    assert _servers_of(session) == [left_over]

    os.kill(left_over, signal.SIGCONT)
    wait_until(lambda: _gone(left_over), 30, what="the old server to shut down")
    _next_start_finds_the_books(session)


def test_closing_the_window_with_a_frozen_server_ends_within_seconds(session):
    program = _start_local(session)
    assert "this is start number 1." in _books(session)
    server = _server_pid(session)
    os.kill(server, signal.SIGSTOP)
    started = time.monotonic()
    session.request_close(session.main_window())
    # The grace after the request to end and the wait after the kill: about
    # 10 seconds at most.
    assert program.wait(timeout=40) == 0
    assert time.monotonic() - started < 40
    assert _gone(server), "the frozen server was left running"
    wait_until(lambda: not _runtime_processes(session.root), 10, what="the runtime to stop")

    _next_start_finds_the_books(session)


def test_a_killed_program_takes_its_server_along(session):
    program = _start_local(session)
    assert "this is start number 1." in _books(session)
    server = _server_pid(session)
    os.kill(program.pid, signal.SIGKILL)
    program.wait(timeout=10)
    wait_until(lambda: _gone(server), 30, what="the server to end")
    wait_until(lambda: not _runtime_processes(session.root), 30, what="the runtime to stop")

    _next_start_finds_the_books(session)


def test_an_engine_that_stays_down_gets_a_page_in_our_words_and_a_restart(session):
    # The engine asks to stay down (exit code 3) a while after it answered:
    # the window shows why, with the log's path, instead of a connection error;
    # the engine's old address loses its commands; "Restart Zentavo" starts
    # everything again, and the books are there.
    stage = os.path.dirname(os.path.abspath(os.environ["ZV_E2E_PROGRAM"]))
    first = session.launch(os.path.join(stage, "zentavo"),
                           env={"ZENTAVO_DEMO_EXIT_CODE": "3", "ZENTAVO_DEMO_EXIT_AFTER_MS": "5000"})
    stopped = session.wait_for_page(lambda u: "starting.html#stopped=" in u, timeout=90,
                                    what="the stopped page")
    assert session.evaluate("document.getElementById('t').textContent") == "Zentavo stopped working"
    text = session.evaluate("document.getElementById('m').textContent")
    assert text.startswith("Zentavo's books engine stopped and asked not to be started again.")
    assert os.path.join(session.data_home, "com.velmorant.zentavo", "local", "engine.log") in text
    session.screenshot("engine-stopped")
    assert stopped.startswith("zentavo://app.invalid/")
    # The restart button restarts the program in the same mode: the old
    # process ends, a new one starts everything again (its engine, told the
    # same, stops again after answering), and closing it stops its runtime.
    session.evaluate("document.getElementById('r').click(); true")
    assert first.wait(timeout=60) == 0
    session.wait_for_page(lambda u: u.startswith("http://127.0.0.1:"), timeout=90,
                          what="the new run's engine")
    assert "this is start number 2." in _books(session)
    session.wait_for_page(lambda u: "starting.html#stopped=" in u, timeout=90,
                          what="the new run's stopped page")
    session.request_close(session.main_window())
    wait_until(lambda: not _runtime_processes(session.root), 30, what="the runtime to stop")


def _post_bill(url):
    """A bill through the engine, as a till sends it: its number, or None
    when the engine did not take it."""
    request = urllib.request.Request(url + "api/bills", method="POST",
                                     data=json.dumps({"party": "Till", "amount": "1.00"}).encode(),
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            taken = json.load(answer)
    except (OSError, ValueError):
        return None
    return taken.get("number") if taken.get("ok") else None


def test_a_books_server_that_dies_is_started_again_and_past_its_budget_the_window_says_so(
        session):
    # The books' server is killed while the till records bills: Zentavo
    # starts it again (and the engine with it) and the till goes on; the
    # fourth end within 300 seconds leaves it down, and the window says so
    # in our words, with a restart that brings every acknowledged bill back.
    stage = os.path.dirname(os.path.abspath(os.environ["ZV_E2E_PROGRAM"]))
    first = session.launch(os.path.join(stage, "zentavo"))
    url = session.wait_for_page(lambda u: u.startswith("http://127.0.0.1:") and u.endswith("/"),
                                timeout=90, what="the engine's page")
    assert "this is start number 1." in _books(session)
    taken = [n for n in (_post_bill(url) for _ in range(5)) if n is not None]
    assert len(taken) == 5
    log = os.path.join(_local_folder(session), "database.log")
    server = _server_pid(session)
    for end in range(1, 5):
        if end == 2:
            os.kill(server, signal.SIGSTOP)  # frozen first, then killed
        os.kill(server, signal.SIGKILL)
        wait_until(lambda: open(log).read().count("server ended by signal 9") == end, 10,
                   interval=0.02, what=f"the shell to notice end {end}")
        if end == 4:
            break
        # The till goes on once the server and the engine are back.
        taken.append(wait_until(lambda: _post_bill(url), 60, what=f"a bill after end {end}"))
        killed = server
        server = wait_until(lambda: (p := _server_pid(session)) != killed and p, 30,
                            what="the new server")

    session.wait_for_page(lambda u: "starting.html#stopped=" in u, timeout=60,
                          what="the stopped page")
    assert session.evaluate("document.getElementById('t').textContent") == "Zentavo stopped working"
    text = session.evaluate("document.getElementById('m').textContent")
    assert text.startswith("Zentavo's books database stopped several times in a short while and "
                           "was not started again."), text
    assert log in text
    session.screenshot("books-server-stopped")
    assert _servers_of(session) == []

    # Only on the stopped page: an evaluation the program's exit cut short
    # is sent again, to whatever page the next run shows.
    session.evaluate("location.hash.indexOf('#stopped=') === 0 && "
                     "document.getElementById('r').click(); true")
    assert first.wait(timeout=60) == 0
    url = session.wait_for_page(lambda u: u.startswith("http://127.0.0.1:"), timeout=90,
                                what="the new run's engine")
    with urllib.request.urlopen(url + "api/bills/count", timeout=10) as answer:
        assert json.load(answer)["bills"] == len(taken)
    session.request_close(session.main_window())
    wait_until(lambda: not _runtime_processes(session.root), 30, what="the runtime to stop")
