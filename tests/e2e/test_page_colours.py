"""The program's own pages on a 1024 x 600 screen in the light and the dark
theme: the start, failure, stopped, restore and reconnecting pages. Each is
kept as a screenshot (looked at, not compared), and every text on it reaches
a contrast of 4.5:1 against what is behind it, computed from the colours the
page itself computes."""

import pytest

from zvtest.session import free_port, wait_until

PACKED = "zentavo://app.invalid"
THEMES = {"light": {}, "dark": {"gtk_application_prefer_dark_theme": 1}}

# Each visible element holding text of its own, with its text colour and the
# colour behind it: the first ancestor's background that is not transparent,
# laid over those beneath it.
TEXT_PAIRS = r"""(() => {
  const parse = (c) => {
    const m = c.match(/rgba?\(([^)]+)\)/);
    if (!m) return null;
    const p = m[1].split(/[ ,\/]+/).filter(Boolean).map(Number);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  };
  const over = (top, bottom) => top.slice(0, 3).map((v, i) => v * top[3] + bottom[i] * (1 - top[3])).concat(1);
  const behind = (e) => {
    const layers = [];
    for (let n = e; n; n = n.parentElement) {
      const bg = parse(getComputedStyle(n).backgroundColor);
      if (bg && bg[3] > 0) { layers.push(bg); if (bg[3] >= 1) break; }
    }
    let colour = [255, 255, 255, 1];  // the canvas, under everything
    for (let i = layers.length - 1; i >= 0; i--) colour = over(layers[i], colour);
    return colour;
  };
  const out = [];
  for (const e of document.querySelectorAll("body *")) {
    const own = [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
    if (!own || e.getClientRects().length === 0) continue;
    const s = getComputedStyle(e);
    if (s.visibility === "hidden" || s.display === "none") continue;
    const bg = behind(e);
    const fg = over(parse(s.color), bg);
    out.push({text: e.textContent.trim().slice(0, 40), fg, bg, opacity: Number(s.opacity)});
  }
  return out;
})()"""


def luminance(rgb):
    def channel(v):
        v /= 255
        return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(v) for v in rgb[:3])
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def check_contrast(session, name):
    pairs = session.evaluate(TEXT_PAIRS)
    assert pairs, f"{name}: no text found"
    low = [(p["text"], round(contrast(p["fg"], p["bg"]), 2)) for p in pairs
           if contrast(p["fg"], p["bg"]) < 4.5 or p["opacity"] < 1]
    assert low == [], f"{name}: text below 4.5:1 (or faded): {low}"
    return pairs


def open_page(session, theme, address, shown):
    session.use_screen("1024x600x24")
    if THEMES[theme]:
        session.gtk_settings(**THEMES[theme])
    session.launch(env={"ZENTAVO_URL": address})
    session.wait_for_page(lambda u: u.startswith(shown), what="the page")
    wait_until(lambda: session.evaluate("document.readyState") == "complete", 10, what="the load")
    dark = session.evaluate("matchMedia('(prefers-color-scheme: dark)').matches")
    assert dark is (theme == "dark")


def check_theme(session, theme):
    # The page follows the theme: dark paper in the dark one.
    paper = session.evaluate("getComputedStyle(document.body).backgroundColor")
    values = [int(float(v)) for v in paper[paper.index("(") + 1:paper.index(")")].split(",")[:3]]
    assert (luminance(values) < 0.05) is (theme == "dark"), (theme, paper)


def painted(session, name):
    # The web view paints a moment after the page changed.
    session.screenshot_when(name, lambda image: image.hex(5, 5) == hex_of(
        session.evaluate("getComputedStyle(document.body).backgroundColor")))


def hex_of(css):
    values = [int(float(v)) for v in css[css.index("(") + 1:css.index(")")].split(",")[:3]]
    return "#" + "".join(f"{v:02x}" for v in values)


START_STATES = {
    "start": "true",
    "failure": "window.zvFailed('the engine did not start \u2014 see /home/shop/engine.log');"
               "document.body.classList.add('offer');"
               "document.getElementById('b').textContent = 'Restore the books from the backup"
               " of Monday, January 4, 2027 at 6:00 AM'; true",
    "stopped": "window.zvStopped('Zentavo\\'s books engine stopped.'); true",
    # As the restore's click leaves it, with a step from its channel.
    "restore": "window.zvFailed('the database did not start');"
               "document.body.classList.remove('failed');"
               "document.body.classList.add('restoring');"
               "document.getElementById('t').textContent = 'Restoring your books';"
               "document.getElementById('m').textContent = 'Putting back the backup of Monday.';"
               "document.getElementById('s').textContent = 'Checking the backup: 12 KB'; true",
}


@pytest.mark.parametrize("theme", THEMES)
@pytest.mark.parametrize("state", START_STATES)
def test_start_page_states(session, theme, state):
    open_page(session, theme, PACKED + "/starting.html", PACKED + "/starting.html")
    session.evaluate("window.zvVersion && window.zvVersion('0.5.77'); " + START_STATES[state])
    check_theme(session, theme)
    pairs = check_contrast(session, f"{state} ({theme})")
    assert any(p["text"].startswith(("Starting", "Zentavo", "Restoring")) for p in pairs)
    painted(session, f"{state}-{theme}")


@pytest.mark.parametrize("theme", THEMES)
def test_reconnecting_screen(session, theme):
    address = f"http://127.0.0.1:{free_port()}/app/"
    open_page(session, theme, address, PACKED + "/reconnecting.html")
    wait_until(lambda: session.evaluate("document.title") == "Zentavo \u2014 reconnecting", 15,
               what="the reconnecting screen")
    wait_until(lambda: session.evaluate("!!document.querySelector('.card')"), 10, what="its card")
    check_theme(session, theme)
    pairs = check_contrast(session, f"reconnecting ({theme})")
    assert {p["text"] for p in pairs} >= {"Reconnecting to Zentavo\u2026", "Try now"}
    painted(session, f"reconnecting-{theme}")
