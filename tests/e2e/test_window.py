"""The main window on the screen: its size against a small screen, and its
keys."""

from zvtest.server import report_script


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
