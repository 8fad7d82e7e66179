"""The navigation and new-window rules and the link opener, with real
clicks (xdotool) on the real window."""

import os
import signal
import time

from zvtest import procstat
from zvtest.server import report_script
from zvtest.session import wait_until

ROW = 60  # every link or button on the test page is one full-width row


def rows_page(rows):
    """A page of full-width rows, each a link or a button, at known heights."""
    style = ("<style>body{margin:0}a,button{display:block;box-sizing:border-box;width:100%;"
             f"height:{ROW}px;margin:0;border:0;font:16px sans-serif}}</style>")
    return "<!doctype html><title>Shop</title>" + style + "".join(rows) + report_script(
        "{page: location.href}")


def click_row(session, window, index, modifier=None):
    x, y = 300, index * ROW + ROW // 2
    if modifier:
        session.xdotool("mousemove", "--window", str(window), str(x), str(y), "keydown", modifier,
                        "click", "1", "keyup", modifier)
    else:
        session.xdotool("mousemove", "--window", str(window), str(x), str(y), "click", "1")


def start(session, rows):
    server = session.server()
    server.route("/app/", rows_page(rows(server)))
    session.launch(env={"ZENTAVO_URL": server.url("/app/")})
    server.wait_for_report(lambda r: r.get("page") == server.url("/app/"))
    return server, session.main_window()


def test_same_host_on_another_port_stays_in_the_window(session):
    other = session.server()
    other.route("/books/", "<title>Books</title>" + report_script("{page: location.href}"))
    server, window = start(session, lambda s: [f'<a href="{other.url("/books/")}">books</a>'])
    click_row(session, window, 0)
    other.wait_for_report(lambda r: r.get("page") == other.url("/books/"))
    assert session.page_url() == other.url("/books/")
    assert session.opened() == []
    # Back, by the page's script (no click), to the first port's page.
    session.evaluate("history.back(); true")
    wait_until(lambda: session.page_url() == server.url("/app/"), 15, what="the page back")


def test_other_host_goes_to_the_browser(session):
    # localhost is another host than 127.0.0.1, even on the same port.
    def rows(s):
        return [f'<a href="{s.url("/away/", host="localhost")}">away</a>',
                f'<a href="https://example.com/help">help</a>']
    server, window = start(session, rows)
    away = server.url("/away/", host="localhost")
    click_row(session, window, 0)
    session.wait_for_opened(lambda a: a == away)
    click_row(session, window, 1)
    session.wait_for_opened(lambda a: a == "https://example.com/help")
    # The window stayed, and the click left before any request was made.
    assert session.page_url() == server.url("/app/")
    assert server.hits("/away/") == []


def test_script_navigation_to_other_host_goes_to_the_browser(session):
    server, window = start(session, lambda s: ['<p>page</p>'])
    away = server.url("/scripted/", host="localhost")
    server.route("/scripted/", "<title>Elsewhere</title>")
    session.evaluate(f"location.href = {away!r}; true")
    session.wait_for_opened(lambda a: a == away)
    time.sleep(1)
    assert session.page_url() == server.url("/app/")


def test_frame_of_other_host_loads_inside_the_page(session):
    def rows(s):
        frame = s.url("/frame/", host="localhost")
        return [f'<iframe src="{frame}" style="width:300px;height:100px"></iframe>']
    server = session.server()
    server.route("/frame/", "<p>frame</p>" + report_script("{frame: location.href}"))
    server.route("/app/", rows_page(rows(server)))
    session.launch(env={"ZENTAVO_URL": server.url("/app/")})
    server.wait_for_report(lambda r: r.get("frame") == server.url("/frame/", host="localhost"))
    assert session.page_url() == server.url("/app/")
    assert session.opened() == []


def test_new_window_requests_and_link_opener(session):
    def rows(s):
        return [
            '<button onclick="window.open(\'mailto:script@example.com\')">mail by script</button>',
            '<a href="mailto:plain@example.com">plain mailto</a>',
            f'<a href="{s.url("/new/")}" target="_blank">new window</a>',
            '<a href="mailto:shop@example.com" target="_blank">mail</a>',
            '<a href="tel:+911234567890" target="_blank">call</a>',
            f'<button onclick="window.open(\'{s.url("/popup/")}\')">popup</button>',
            f'<a href="{s.url("/ctrl/")}">same host, Ctrl or Shift</a>',
            f'<a href="{s.url("/shift/")}">same host, Shift</a>',
        ]
    server, window = start(session, rows)
    click_row(session, window, 0)  # dropped: not a web address, asked for by script
    click_row(session, window, 1)  # cancelled: a mailto link without a new-window target
    click_row(session, window, 2)
    session.wait_for_opened(lambda a: a == server.url("/new/"))
    click_row(session, window, 3)
    session.wait_for_opened(lambda a: a == "mailto:shop@example.com")
    click_row(session, window, 4)
    session.wait_for_opened(lambda a: a == "tel:+911234567890")
    click_row(session, window, 5)
    session.wait_for_opened(lambda a: a == server.url("/popup/"))
    click_row(session, window, 6, modifier="ctrl")
    session.wait_for_opened(lambda a: a == server.url("/ctrl/"))
    click_row(session, window, 7, modifier="shift")
    session.wait_for_opened(lambda a: a == server.url("/shift/"))
    assert sorted(session.opened()) == sorted([
        server.url("/new/"), "mailto:shop@example.com", "tel:+911234567890",
        server.url("/popup/"), server.url("/ctrl/"), server.url("/shift/")])
    # No window was created and the page stayed.
    assert len(session.windows()) == 1
    assert session.page_url() == server.url("/app/")
    for path in ("/new/", "/popup/", "/ctrl/", "/shift/"):
        assert server.hits(path) == [], path


def test_a_frame_of_another_site_cannot_replace_the_window(session):
    # A frame of another host (localhost) fills the page; clicking it makes
    # the frame try to put a page of its own making in place of the window:
    # a blob: page it made, then about:blank. The window stays on its page.
    server = session.server()
    frame_page = (
        "<!doctype html><style>body{margin:0}button{display:block;width:100%;height:"
        f"{ROW}px;border:0}}</style>"
        "<button onclick='away(\"blob\")'>blob</button>"
        "<button onclick='away(\"blank\")'>blank</button>"
        "<script>function away(kind) {"
        "  fetch('/report', {method: 'POST', body: JSON.stringify({try: kind})});"
        "  top.location = kind == 'blob' ? URL.createObjectURL(new Blob("
        "      ['<title>Fake</title><p>fake'], {type: 'text/html'})) : 'about:blank';"
        "}</script>" + report_script("{frame: true}"))
    server.route("/frame/", frame_page)
    frame = server.url("/frame/", host="localhost")
    server.route("/app/", "<!doctype html><title>Shop</title><style>body{margin:0}</style>"
                 f'<iframe src="{frame}" onload="window.frameLoaded = true" '
                 f'style="border:0;width:100%;height:{2 * ROW}px"></iframe>'
                 + report_script("{page: location.href}"))
    session.launch(env={"ZENTAVO_URL": server.url("/app/")})
    server.wait_for_report(lambda r: r.get("page") == server.url("/app/"))
    server.wait_for_report(lambda r: r.get("frame"))  # the frame is there to click
    window = session.main_window()
    loads = len([r for r in server.hits("/report")])
    for row, attempt in ((0, "blob"), (1, "blank")):
        # A click that comes while the page just loaded again may find no
        # frame to land on yet: it is repeated until the frame says it acted.
        for _ in range(5):
            click_row(session, window, row)
            try:
                server.wait_for_report(lambda r, attempt=attempt: r.get("try") == attempt,
                                       timeout=4)
                break
            except AssertionError:
                continue
        else:
            raise AssertionError(f"the frame never took the click for {attempt}")
        # Whatever the frame did, the window ends on the shop's page.
        # When the window went back to the shop's page by loading it again,
        # the frame is clicked again only once it is there.
        wait_until(lambda: session.page_url() == server.url("/app/") and
                   session.evaluate("document.title") == "Shop" and
                   session.evaluate("window.frameLoaded === true"), 15,
                   what="the shop's page with its frame")
        time.sleep(1)
        assert session.page_url() == server.url("/app/")
        assert session.evaluate("document.title") == "Shop"
    assert session.opened() == []
    assert len(server.hits("/report")) >= loads


def test_a_page_whose_process_crashes_comes_back_a_few_times_a_minute(session):
    server = session.server()
    server.route("/app/", "<!doctype html><title>Shop</title><p>Till 1</p>" +
                 report_script("{page: location.href}"))
    program = session.launch(env={"ZENTAVO_URL": server.url("/app/")})
    server.wait_for_report(lambda r: r.get("page") == server.url("/app/"))
    # The page's process dies (as a crash would): the window loads its page
    # again, three times within a minute; the fourth crash leaves it be.
    for crash in range(1, 5):
        hits = len(server.hits("/app/"))
        pages = wait_until(lambda: procstat.web_processes(program.pid), 20, what="the page's web process")
        for pid in pages:
            os.kill(pid, signal.SIGKILL)
        if crash <= 3:
            try:
                server.wait_for_hits("/app/", hits + 1, timeout=20)
            except AssertionError as missed:
                # What the window was doing, for a failure seen once and not since.
                raise AssertionError(f"{missed}; crash {crash}, killed {pages}, web processes now "
                                     f"{procstat.web_processes(program.pid)}, error output: "
                                     f"{program.stderr()[-2000:]!r}") from missed
            session.wait_for_page(lambda url: url == server.url("/app/"))
            assert session.evaluate("document.body.innerText").strip() == "Till 1"
        else:
            time.sleep(3)
            assert len(server.hits("/app/")) == hits
    assert program.running()


def test_a_frame_of_another_port_moves_the_window_only_with_a_click(session):
    # The frame is of the allowed host on another port: the host rule lets
    # its pages into the window, but not by the frame's own doing.
    frames = session.server()
    frames.route("/fake/", "<title>Fake</title>" + report_script("{fake: location.href}"))
    frames.route("/clicked/", "<title>Clicked</title>" + report_script("{clicked: location.href}"))
    frames.route("/frame/", (
        "<!doctype html><style>body{margin:0}button{display:block;width:100%;"
        f"height:{2 * ROW}px;border:0}}</style><button id=go>go</button><script>"
        f"document.getElementById('go').onclick = () => {{ top.location = {frames.url('/clicked/')!r}; }};"
        f"top.location = {frames.url('/fake/')!r};"
        "</script>" + report_script("{frame: true}")))
    server = session.server()
    server.route("/app/", "<!doctype html><title>Shop</title><style>body{margin:0}</style>"
                 f'<iframe src="{frames.url("/frame/")}" style="border:0;width:100%;height:{2 * ROW}px">'
                 "</iframe>" + report_script("{page: location.href}"))
    session.launch(env={"ZENTAVO_URL": server.url("/app/")})
    server.wait_for_report(lambda r: r.get("page") == server.url("/app/"))
    frames.wait_for_report(lambda r: r.get("frame"))
    # The frame's own move was asked of its server and then dropped.
    frames.wait_for_hits("/fake/", 1)
    # Had the move gone on, the fake page would report within moments.
    try:
        frames.wait_for_report(lambda r: "fake" in r, timeout=3)
        raise AssertionError("the frame moved the window")
    except AssertionError as error:
        assert "no matching report" in str(error), error
    assert session.page_url() == server.url("/app/")
    assert session.evaluate("document.title") == "Shop"
    # A person's click in the frame moves the window as in a browser.
    window = session.main_window()
    for _ in range(5):
        click_row(session, window, 0)
        try:
            frames.wait_for_report(lambda r: r.get("clicked"), timeout=4)
            break
        except AssertionError:
            continue
    else:
        raise AssertionError("the click never moved the window: " + repr(
            [(p, {k: v for k, v in h.items() if k.startswith("Sec-") or k == "Referer"})
             for _, _, p, h in frames.requests]))
    assert session.page_url() == frames.url("/clicked/")
    assert session.opened() == []
