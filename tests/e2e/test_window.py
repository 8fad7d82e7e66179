"""The main window on the screen: its size against a small screen, and its
keys."""

import os

from zvtest.server import report_script
from zvtest.session import wait_until


def start_cloud(session, page="<!doctype html><title>Shop</title><p>books</p>"):
    server = session.server()
    server.route("/app/", page + report_script("{page: location.href}"))
    program = session.launch(env={"ZENTAVO_URL": server.url("/app/")})
    server.wait_for_report(lambda r: r.get("page") == server.url("/app/"))
    return server, program


def test_the_window_fits_a_1024_by_600_screen(session):
    session.use_screen("1024x600x24")
    start_cloud(session)
    x, y, width, height = session.geometry(session.main_window())
    assert width <= 1024 and height <= 600, (width, height)
    # The whole page is in view: nothing below the screen's edge.
    inner = session.evaluate("[innerWidth, innerHeight]")
    assert inner[0] <= 1024 and inner[1] <= 600, inner
    assert y + height <= 600 and x + width <= 1024, (x, y, width, height)


def test_a_large_screen_keeps_the_wished_for_size(session):
    start_cloud(session)
    _, _, width, height = session.geometry(session.main_window())
    assert (width, height) == (1440, 900)


KEYS_PAGE = ("<!doctype html><title>Shop</title><p>books</p><script>window.zvKeys = [];"
             "addEventListener('keydown', e => zvKeys.push(e.key));</script>")


def press(session, keys):
    session.xdotool("mousemove", "--window", str(session.main_window()), "300", "300")
    session.xdotool("key", "--clearmodifiers", keys)


def zoom_of(session):
    # The page's zoom shows as fewer CSS pixels across the same window.
    return round(session.evaluate("outerWidth") / session.evaluate("innerWidth"), 2)


def test_keys_reload_zoom_kept_across_starts_and_close(session):
    server, program = start_cloud(session, KEYS_PAGE)
    loads = len(server.hits("/app/"))
    press(session, "F5")
    server.wait_for_hits("/app/", loads + 1)
    press(session, "ctrl+r")
    server.wait_for_hits("/app/", loads + 2)
    server.wait_for_report(lambda r: True)  # the page is back
    wait_until(lambda: session.evaluate("document.readyState") == "complete", 10, what="the page")
    press(session, "ctrl+plus")
    wait_until(lambda: zoom_of(session) == 1.1, 10, what="the zoom to grow")
    press(session, "ctrl+plus")
    wait_until(lambda: zoom_of(session) == 1.25, 10, what="the zoom to grow again")
    press(session, "ctrl+minus")
    wait_until(lambda: zoom_of(session) == 1.1, 10, what="the zoom to shrink")
    # The page never saw the window's keys.
    assert session.evaluate("zvKeys.filter(k => k !== 'Control' && k !== 'Shift')") == []
    zoom_file = session.data_home + "/com.velmorant.zentavo/zoom"
    wait_until(lambda: os.path.exists(zoom_file) and open(zoom_file).read() == "1.10", 10,
               what="the zoom to be kept")
    # Ctrl+Q closes the window as its close button does: the program ends.
    press(session, "ctrl+q")
    assert program.wait(timeout=30) == 0

    # The next start opens at the zoom chosen; Ctrl+0 puts it back.
    program = session.launch(env={"ZENTAVO_URL": server.url("/app/")})
    wait_until(lambda: session.evaluate("document.title") == "Shop", 20, what="the page")
    wait_until(lambda: zoom_of(session) == 1.1, 10, what="the kept zoom")
    press(session, "ctrl+0")
    wait_until(lambda: zoom_of(session) == 1.0, 10, what="the zoom to reset")


def test_the_window_comes_back_where_it_was_unless_that_is_off_every_monitor(session):
    server, program = start_cloud(session)
    window = session.main_window()
    session.xdotool("windowmove", str(window), "60", "50")
    session.xdotool("windowsize", str(window), "1200", "760")
    wait_until(lambda: session.geometry(window) == (60, 50, 1200, 760), 10, what="the move")
    session.request_close(window)
    assert program.wait(timeout=30) == 0
    kept = os.path.join(session.data_home, "com.velmorant.zentavo", "window")
    assert open(kept).read() == "60 50 1200 760 0\n"

    program = session.launch(env={"ZENTAVO_URL": server.url("/app/")})
    window = session.main_window()
    wait_until(lambda: session.geometry(window) == (60, 50, 1200, 760), 10, what="the old place")
    session.request_close(window)
    assert program.wait(timeout=30) == 0

    # A monitor unplugged since: the window opens centred at its usual size.
    for off in ("5000 50 1200 760 0\n", "garbage\n"):
        with open(kept, "w") as out:
            out.write(off)
        program = session.launch(env={"ZENTAVO_URL": server.url("/app/")})
        window = session.main_window()
        wait_until(lambda: session.geometry(window) == (240, 90, 1440, 900), 10,
                   what="the window centred")
        session.request_close(window)
        assert program.wait(timeout=30) == 0
