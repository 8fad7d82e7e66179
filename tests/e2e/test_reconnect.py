"""Cloud mode with the application's server out of reach: the window shows
the calm reconnecting screen instead of the web view's own error line, and
loads the page again by itself once the server answers."""

import socket
import threading
import time
import urllib.parse

from zvtest import inspector
from zvtest.server import report_script
from zvtest.session import free_port, wait_until

SCREEN_TITLE = "Zentavo \u2014 reconnecting"


def shown_page(session):
    """(title, address, heading) of the window's page; None while it loads."""
    try:
        return tuple(session.evaluate(
            "[document.title, location.href, "
            "(document.querySelector('h1') || {}).textContent || '']", timeout=5))
    except inspector.InspectorError:
        return None


def wait_for_screen(session, address, timeout):
    def shown():
        page = shown_page(session)
        return page if page and page[0] == SCREEN_TITLE else None
    title, href, heading = wait_until(shown, timeout, interval=0.2, what="the reconnecting screen")
    assert heading == "Reconnecting to Zentavo\u2026"
    # The screen is the program's own page, holding the address it retries.
    parts = urllib.parse.urlsplit(href)
    assert parts.scheme == "zentavo" and parts.path == "/reconnecting.html"
    assert urllib.parse.parse_qs(parts.query)["to"] == [address]
    return time.monotonic()


def app_page():
    return "<!doctype html><title>Shop</title><p>books</p>" + report_script("{page: location.href}")


def test_nothing_listening_then_a_server_started_afterwards(session):
    port = free_port()
    address = f"http://127.0.0.1:{port}/app/"
    session.launch(env={"ZENTAVO_URL": address})
    wait_for_screen(session, address, timeout=10)
    session.screenshot("reconnecting")
    # The web view's own error line never shows.
    assert "Could not connect" not in session.evaluate("document.body.innerText")
    server = session.server(port=port)
    server.route("/app/", app_page())
    started = time.monotonic()
    server.wait_for_report(lambda r: r.get("page") == address, timeout=10)
    assert time.monotonic() - started <= 10
    assert session.page_url() == address
    assert session.opened() == []


def test_a_name_that_does_not_resolve_keeps_trying(session):
    address = "http://shop.invalid/app/"
    session.launch(env={"ZENTAVO_URL": address})
    wait_for_screen(session, address, timeout=10)
    # A mark the next try wipes: the screen is drawn afresh after each one.
    session.evaluate("window.zvTried = 1")
    def tried_again():
        try:
            return session.evaluate("document.title + '|' + String(window.zvTried)", timeout=5)
        except inspector.InspectorError:
            return None
    wait_until(lambda: tried_again() == SCREEN_TITLE + "|undefined", 20, interval=0.3,
               what="a second try")
    wait_for_screen(session, address, timeout=5)


class SilentServer:
    """Accepts connections and never answers."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.accepted = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.accepted.append(connection)

    def close(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        self.thread.join(timeout=5)
        for connection in self.accepted:
            connection.close()


def test_a_server_that_accepts_and_never_answers(session):
    silent = SilentServer()
    address = f"http://127.0.0.1:{silent.port}/app/"
    try:
        session.launch(env={"ZENTAVO_URL": address})
        wait_for_screen(session, address, timeout=30)
        assert silent.accepted, "the window never reached the server"
    finally:
        silent.close()
    server = session.server(port=silent.port)
    server.route("/app/", app_page())
    started = time.monotonic()
    server.wait_for_report(lambda r: r.get("page") == address, timeout=10)
    assert time.monotonic() - started <= 10


def test_an_error_page_that_answers_stays(session):
    # A server that answers, even with an error of its own, is the
    # application's business: its page is shown as it came.
    server = session.server()
    from zvtest.server import Response
    server.route("/app/", Response("<title>Not here</title><h1>No such page</h1>" +
                                   report_script("{page: location.href}"), status=404))
    session.launch(env={"ZENTAVO_URL": server.url("/app/")})
    server.wait_for_report(lambda r: r.get("page") == server.url("/app/"))
    time.sleep(1)
    assert session.evaluate("document.title") == "Not here"


def test_a_shown_page_whose_server_goes_away_comes_back(session):
    server = session.server()
    server.route("/app/", app_page())
    address = server.url("/app/")
    port = server.port
    session.launch(env={"ZENTAVO_URL": address})
    server.wait_for_report(lambda r: r.get("page") == address)
    # The internet drops; the owner presses F5.
    server.close()
    session.xdotool("mousemove", "--window", str(session.main_window()), "300", "300")
    session.xdotool("key", "F5")
    wait_for_screen(session, address, timeout=10)
    back = session.server(port=port)
    back.route("/app/", app_page())
    back.wait_for_report(lambda r: r.get("page") == address, timeout=10)
    assert session.page_url() == address


def test_f5_on_the_reconnecting_screen_tries_at_once(session):
    port = free_port()
    address = f"http://127.0.0.1:{port}/app/"
    session.launch(env={"ZENTAVO_URL": address})
    shown = wait_for_screen(session, address, timeout=10)
    server = session.server(port=port)
    server.route("/app/", app_page())
    session.xdotool("mousemove", "--window", str(session.main_window()), "300", "300")
    session.xdotool("key", "F5")
    server.wait_for_report(lambda r: r.get("page") == address, timeout=10)
    # Sooner than the screen's own next try.
    assert time.monotonic() - shown < 8
