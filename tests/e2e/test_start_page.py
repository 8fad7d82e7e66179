"""The packed start page ("starting.html") and root page ("index.html"),
served by the program from its own bytes."""

import json
import re
import time

from zvtest.session import wait_until

PACKED = "zentavo://app.invalid"
SLOW_TEXT = ("Setting up your database for the first time. This takes under a minute and "
             "happens once.")
# What the program's own start says when the installation's engine is not the
# one built with it (the fixture's is not).
PROGRAM_FAILURE = ("Zentavo's own files have been changed or damaged. Please reinstall Zentavo "
                   "\u2014 your books are not affected.")


def page_state(session):
    return json.loads(session.evaluate(
        "JSON.stringify({url: location.href, title: document.title,"
        " t: document.getElementById('t').textContent,"
        " m: document.getElementById('m').textContent,"
        " mHtml: document.getElementById('m').innerHTML,"
        " failed: document.body.classList.contains('failed'),"
        " bar: getComputedStyle(document.querySelector('.bar')).display,"
        " select: getComputedStyle(document.getElementById('m')).webkitUserSelect})"))


def boxes(session):
    return json.loads(session.evaluate(
        "JSON.stringify(['.mark','#t','#m','.bar','.bar > div'].map(function(s){"
        "var r=document.querySelector(s).getBoundingClientRect();"
        "return [r.left,r.top,r.right,r.bottom].map(Math.round);}))"))


def open_start_page(session, **gtk):
    if gtk:
        session.gtk_settings(**gtk)
    # Opened as the cloud address: no local runtime start reports into it.
    session.launch(env={"ZENTAVO_URL": PACKED + "/starting.html"})
    session.wait_for_page(lambda u: u == PACKED + "/starting.html", what="the start page")
    return time.monotonic()


def check_colours(image, b, paper, ink, muted, blue, track, on_blue="#ffffff"):
    mark, heading, text, bar, runner = b
    assert image.hex(5, 5) == paper
    assert image.hex((mark[0] + mark[2]) // 2, mark[1] + 3) == blue
    assert image.count(on_blue, tuple(mark), 30) > 0             # the Z
    assert image.count(ink, tuple(heading), 24) > 0
    assert image.count(muted, tuple(text), 24) > 0
    if track:
        assert image.count(track, tuple(bar), 3) > 0


def colours_hold(image, b, *colours):
    try:
        check_colours(image, b, *colours)
        return True
    except AssertionError:
        return False


def screenshot_with_colours(session, name, *colours):
    """The page in these colours, once the web view has painted all of it (on
    a busy machine the paper may show before the rest)."""
    image = session.screenshot_when(name, lambda i: colours_hold(i, boxes(session), *colours))
    check_colours(image, boxes(session), *colours)
    return image


WARM_TEXT = "Still opening your books. This can take a little longer on a busy computer."


def watch_text(session):
    """Records, on the page's own clock (milliseconds since its load event),
    the text as it is now and every later change of it: the checks do not
    depend on how fast the test itself runs."""
    return json.loads(session.evaluate(
        "(function(){var m=document.getElementById('m');"
        "var nav=performance.getEntriesByType('navigation')[0];"
        "window.zvSince=function(){return performance.now()-nav.loadEventStart;};"
        "window.zvChanges=[];"
        "new MutationObserver(function(){zvChanges.push([zvSince(),m.textContent]);})"
        ".observe(m,{childList:true,characterData:true,subtree:true});"
        "return JSON.stringify([zvSince(),m.textContent]);})()"))


def changes(session):
    return json.loads(session.evaluate("JSON.stringify(window.zvChanges)"))


def test_start_page_and_its_text_after_5_seconds(session):
    open_start_page(session)
    since, text = watch_text(session)
    if since < 4900:
        assert text == "Opening your books on this computer."
    state = page_state(session)
    assert state["title"] == "Zentavo"
    assert state["t"] == "Starting Zentavo"
    assert not state["failed"]
    assert session.evaluate("document.documentElement.lang") == "en"
    assert session.evaluate("document.querySelector('.mark').textContent") == "Z"
    assert session.evaluate("document.querySelector('.mark').getAttribute('aria-hidden')") == "true"
    # The program says the database is being built: that is what takes time.
    session.evaluate("window.zvSettingUp(); true")
    # The bar's track is the blue mixed 15% into the paper.
    screenshot_with_colours(session, "start-page",
                            "#f7f5ef", "#16181d", "#6b6f78", "#2447d6", "#d7dbeb")

    wait_until(lambda: page_state(session)["m"] == SLOW_TEXT, 15, what="the text change")
    if since < 4900:
        (when, changed_to), = changes(session)
        assert when >= 4900 and changed_to == SLOW_TEXT
    assert page_state(session)["t"] == "Starting Zentavo"


def test_a_slow_start_without_set_up_does_not_speak_of_one(session):
    open_start_page(session)
    wait_until(lambda: page_state(session)["m"] == WARM_TEXT, 15, what="the text change")
    assert not page_state(session)["failed"]


def test_engine_stopped_page_offers_a_restart(session):
    message = "Zentavo's books engine stopped <again> \u2014 details are in /home/shop/engine.log."
    from urllib.parse import quote
    address = PACKED + "/starting.html#stopped=" + quote(message, safe="")
    session.launch(env={"ZENTAVO_URL": address})
    session.wait_for_page(lambda u: u.startswith(PACKED + "/starting.html"), what="the page")
    wait_until(lambda: page_state(session)["failed"], 10, what="the stopped state")
    state = page_state(session)
    assert state["t"] == "Zentavo stopped working"
    assert state["m"] == message
    assert "<again>" not in state["mHtml"]
    assert session.evaluate(
        "getComputedStyle(document.getElementById('r')).display") == "inline-block"
    assert session.evaluate("document.getElementById('r').textContent") == "Restart Zentavo"
    session.screenshot("engine-stopped")
    time.sleep(5.5)
    assert page_state(session)["m"] == message


def test_failure_is_shown_as_plain_text(session):
    open_start_page(session)
    message = "Engine <b>stopped</b> \u2014 see <engine.log> & try again \u2014 now."
    session.evaluate(f"window.zvFailed({json.dumps(message)}); true")
    state = page_state(session)
    assert state["t"] == "Zentavo could not open your books"
    assert state["m"] == message
    assert "<b>" not in state["mHtml"] and "&lt;b&gt;" in state["mHtml"]
    assert state["failed"] and state["bar"] == "none" and state["select"] == "text"
    b = boxes(session)
    image = session.screenshot_when("start-page-failed",
                                    lambda i: i.count("#16181d", tuple(b[1]), 24) > 0)
    assert image.count("#16181d", tuple(b[1]), 24) > 0            # a calm heading, in ink
    assert image.count("#b42318", tuple(b[1]), 24) == 0
    assert image.count("#6b6f78", tuple(b[2]), 24) > 0
    assert image.count("#2447d6", tuple(b[3]), 40) == 0           # no bar
    assert image.hex(5, 5) == "#f7f5ef"

    # A second call replaces the text; the 5-second change never comes.
    session.evaluate("window.zvFailed('Second reason.'); true")
    time.sleep(5.5)
    assert page_state(session)["m"] == "Second reason."


def test_program_failure_before_5_seconds_stays(session):
    # With a local installation the program's start sequence reports at once.
    program = session.install(local=True)
    session.launch(program)
    session.wait_for_page(lambda u: u == PACKED + "/starting.html", what="the start page")
    wait_until(lambda: page_state(session)["failed"], 10, what="the failure")
    time.sleep(6)
    state = page_state(session)
    assert state["m"] == PROGRAM_FAILURE
    assert state["t"] == "Zentavo could not open your books"
    # The version, where someone helping on the telephone can ask for it.
    footer = session.evaluate("document.getElementById('v').textContent")
    assert re.fullmatch(r"Zentavo \d+\.\d+\.\d+\S*", footer), footer
    assert session.evaluate("document.getElementById('r').textContent") == "Try again"


def test_dark_colours(session):
    open_start_page(session, gtk_application_prefer_dark_theme=1)
    assert session.evaluate("matchMedia('(prefers-color-scheme: dark)').matches") is True
    # Track: #7d97ff at 15% over #15171c.
    screenshot_with_colours(session, "start-page-dark",
                            "#15171c", "#eef0f4", "#9aa0ab", "#7d97ff", "#252a3e", "#15171c")
    session.evaluate("window.zvStopped('Stopped.'); true")
    # Without the bar the text sits a little lower: the title is looked for
    # where it is now, not where it was.
    image = session.screenshot_when("start-page-dark-failed",
                                    lambda i: i.count("#ff8a80", tuple(boxes(session)[1]), 24) > 0)
    assert image.count("#ff8a80", tuple(boxes(session)[1]), 24) > 0


def test_reduced_motion_fills_the_bar(session):
    open_start_page(session, gtk_enable_animations=0)
    assert session.evaluate("matchMedia('(prefers-reduced-motion: reduce)').matches") is True
    runner = json.loads(session.evaluate(
        "JSON.stringify((function(){var s=getComputedStyle(document.querySelector('.bar > div'));"
        "return {name: s.animationName, width: document.querySelector('.bar > div').offsetWidth,"
        " track: document.querySelector('.bar').offsetWidth};})())"))
    assert runner["name"] == "none"
    assert runner["width"] == runner["track"] == 180


def test_packed_root_page(session):
    session.launch(env={"ZENTAVO_URL": PACKED + "/"})
    session.wait_for_page(lambda u: u == PACKED + "/", what="the packed root")
    assert session.evaluate("document.title") == "Zentavo"
    assert session.evaluate("document.querySelector('h1').textContent") == "Zentavo"
    assert session.evaluate("document.querySelector('p').textContent") == (
        "The app window could not be opened. Quit and start Zentavo again.")


def test_a_start_failure_reads_as_a_sentence_with_a_way_forward(session):
    open_start_page(session)
    session.evaluate("window.zvFailed('the engine did not start \u2014 see /home/shop/engine.log'); true")
    state = page_state(session)
    assert state["t"] == "Zentavo could not open your books"
    assert state["m"] == "The engine did not start \u2014 see /home/shop/engine.log."
    assert session.evaluate(
        "[getComputedStyle(document.getElementById('r')).display,"
        " document.getElementById('r').textContent]") == ["inline-block", "Try again"]
    # The status is announced, and the bar is a real progress bar.
    assert session.evaluate("document.getElementById('t').closest('[aria-live]') !== null")
    assert session.evaluate("document.querySelector('.bar').getAttribute('role')") == "progressbar"


def test_a_long_wait_offers_try_again_after_a_minute(session):
    open_start_page(session)
    # On the page's own clock: when the button appeared, if it did.
    session.evaluate(
        "(function(){var nav=performance.getEntriesByType('navigation')[0];"
        "window.zvOffered=null;new MutationObserver(function(){"
        "if(zvOffered===null&&document.body.classList.contains('waited'))"
        "zvOffered=performance.now()-nav.loadEventStart;})"
        ".observe(document.body,{attributes:true});})(); true")
    offered = wait_until(lambda: session.evaluate("window.zvOffered"), 75, interval=0.5,
                         what="the offer to try again")
    assert offered >= 59900
    assert page_state(session)["m"] == WARM_TEXT
    assert session.evaluate(
        "[getComputedStyle(document.getElementById('r')).display,"
        " document.getElementById('r').textContent]") == ["inline-block", "Try again"]
