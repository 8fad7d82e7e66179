"""The page guard: the hosting network's and the reverse proxy's error pages
are replaced by the reconnecting screen, which reloads every 8 seconds until
the application answers; every other page is left alone."""

import time

import pytest

from zvtest.nginx import Nginx
from zvtest.session import free_port, wait_until

RECONNECTING_TITLE = "Zentavo \u2014 reconnecting"

PAGES = {
    "cf_error_details": ("<title>Shop</title><div id='cf-error-details'>Error 1016</div>", True),
    "title_5xx_network_in_capitals": (
        "<title>Acme Traders | 502: Bad gateway</title><p>Served by CLOUDFLARE</p>", True),
    "four_digit_5021": ("<title>Error 5021</title><p>cloudflare</p>", False),
    "not_5xx_404": ("<title>Error 404</title><p>cloudflare</p>", False),
    "ordinary_page": ("<title>Acme Traders</title><h1>Sales 502</h1><p>cloudflare</p>", False),
    "5xx_title_without_markers": ("<title>502 Bad Gateway</title><p>upstream down</p>", False),
}


def state(session):
    return session.evaluate("JSON.stringify({title: document.title, text: document.body ? "
                            "document.body.innerText : ''})")


@pytest.mark.parametrize("case", list(PAGES))
def test_page(session, case):
    import json
    markup, replaced = PAGES[case]
    server = session.server()
    server.route("/app/", "<!doctype html>" + markup)
    session.launch(env={"ZENTAVO_URL": server.url("/app/")})
    server.wait_for_hits("/app/", 1)
    if replaced:
        shown = wait_until(lambda: (lambda s: s if s["title"] == RECONNECTING_TITLE else None)(
            json.loads(state(session))), 15, what="the reconnecting screen")
        assert "Reconnecting to Zentavo\u2026" in shown["text"]
        assert ("The server did not answer just now. Nothing you saved is lost. "
                "Trying again every few seconds.") in shown["text"]
        assert "Try now" in shown["text"]
        # Nothing of the replaced page is kept.
        assert "Error 1016" not in shown["text"] and "CLOUDFLARE" not in shown["text"]
        hits = server.wait_for_hits("/app/", 2, timeout=15)
        assert 7.0 <= hits[1] - hits[0] <= 10.5, hits
        # "Try now" reloads at once.
        wait_until(lambda: session.evaluate("document.title") == RECONNECTING_TITLE, 15,
                   what="the reconnecting screen again")
        button = json.loads(session.evaluate(
            "JSON.stringify((function(){var r=document.querySelector('button')"
            ".getBoundingClientRect();return [Math.round(r.left+r.width/2),"
            "Math.round(r.top+r.height/2)];})())"))
        clicked = time.monotonic()
        session.xdotool("mousemove", "--window", str(session.main_window()), str(button[0]),
                        str(button[1]), "click", "1")
        hits = server.wait_for_hits("/app/", 3, timeout=5)
        assert hits[2] - clicked < 3.0
    else:
        title = markup.split("<title>")[1].split("</title>")[0]
        # The page is shown (a loaded machine may take seconds to get there)...
        wait_until(lambda: json.loads(state(session))["title"] == title, 15, what="the page")
        # ...and stays: nothing replaces it and no reload is scheduled.
        time.sleep(9)
        assert json.loads(state(session))["title"] == title
        assert len(server.hits("/app/")) == 1


def test_proxy_error_page_retries_until_the_application_answers(session):
    upstream_port = free_port()  # nothing listens yet: nginx answers 502
    nginx = Nginx(session.root, upstream_port)
    try:
        session.launch(env={"ZENTAVO_URL": nginx.url("/")})
        wait_until(lambda: session.evaluate("document.title") == RECONNECTING_TITLE, 15,
                   what="the reconnecting screen")
        check_reconnecting_screen(session)
        # It reloads every 8 seconds, landing on the proxy's page again each time.
        wait_until(lambda: len(nginx.statuses()) >= 2, 15, what="a second attempt")
        assert nginx.statuses()[:2] == [502, 502]

        # The application comes back: the next reload shows it, and stays.
        app = session.server(port=upstream_port)
        app.route("/", "<!doctype html><title>Acme Traders</title><h1>Books</h1>")
        wait_until(lambda: session.evaluate("document.title") == "Acme Traders", 20,
                   what="the application after a reload")
        attempts = len(nginx.statuses())
        time.sleep(9)
        assert len(nginx.statuses()) == attempts
        assert nginx.statuses()[-1] == 200
    finally:
        nginx.close()


def check_reconnecting_screen(session):
    """Screenshot of the reconnecting screen, its colours checked at points
    the page's own layout names."""
    import json
    boxes = json.loads(session.evaluate(
        "JSON.stringify(['.card','h1','p','button'].map(function(s){"
        "var r=document.querySelector(s).getBoundingClientRect();"
        "return [r.left,r.top,r.right,r.bottom].map(Math.round);}))"))
    card, heading, paragraph, button = boxes
    # Wait until the new document is painted (the proxy's page is white).
    image = session.screenshot_when(
        "reconnecting-screen",
        lambda i: i.hex(5, 5) == "#f7f7f5" and i.hex(card[0] + 6, card[1] + 6) == "#ffffff")
    assert image.hex(5, 5) == "#f7f7f5"                          # page background
    assert image.hex(card[0] + 6, card[1] + 6) == "#ffffff"      # card
    assert image.count("#e8e8e3", (card[0], card[1] + 12, card[0] + 1, card[3] - 12)) > 0
    assert image.hex(button[0] + 3, (button[1] + button[3]) // 2) == "#1559ea"
    assert image.count("#ffffff", (button[0], button[1], button[2], button[3]), 20) > 0
    assert image.count("#16181d", tuple(heading), 24) > 0         # heading text
    assert image.count("#5b5f68", tuple(paragraph), 24) > 0       # paragraph text
