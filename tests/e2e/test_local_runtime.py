"""The local runtime under the real window: its processes end with the
program however it ends, and the books survive."""

import os
import signal
import time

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


def test_closing_the_window_with_a_frozen_server_ends_within_seconds(session):
    program = _start_local(session)
    assert "this is start number 1." in _books(session)
    server = _server_pid(session)
    os.kill(server, signal.SIGSTOP)
    started = time.monotonic()
    session.request_close(session.main_window())
    # The shutdown tool's limit, the grace after a signal and the wait after
    # the kill: about 11 seconds at most.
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
