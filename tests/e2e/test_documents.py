"""Document drawing on the real program: a page on loopback calls
render_document; the document is drawn in a hidden window and comes back as
PDF bytes, opens in the (recording) PDF viewer, or goes to a printer."""

import base64
import json
import os
import shutil
import signal
import struct
import subprocess
import threading
import time
import urllib.parse
import zlib

import pytest

from zvtest import inspector, png, procstat
from zvtest.cups import PrivateCups, available as cupsd_available
from zvtest.server import BASE64_FUNCTION, Response
from zvtest.session import wait_until

# Runs each group of render_document calls in turn, the calls of one group at
# the same time, and reports every reply as {key, length, pdf (base64)} or
# {key, error}.
CALLER = """<!doctype html><meta charset="utf-8"><title>caller</title><script>
const groups = %s;
""" + BASE64_FUNCTION + """const report = out => fetch('/report', {method: 'POST', body: JSON.stringify(out)});
(async () => {
  for (const group of groups) {
    await Promise.all(group.map(async ([key, args]) => {
      // {htmlOf: [head, unit, count, tail]}: a document too large to spell
      // out in this page, made here.
      if (args.htmlOf) {
        const [head, unit, count, tail] = args.htmlOf;
        args = Object.assign({html: head + unit.repeat(count) + tail}, args);
        delete args.htmlOf;
      }
      const start = performance.now();
      try {
        const value = await window.zentavo.invoke('render_document', args);
        await report({key, length: value.byteLength, isBuffer: value instanceof ArrayBuffer,
                      pdf: b64(value), ms: performance.now() - start});
      } catch (error) {
        await report({key, error, ms: performance.now() - start});
      }
    }));
  }
})();
</script>"""

BACKGROUND = (31, 111, 235)  # #1f6feb

def red_square_png(size=120):
    """A PNG of one colour, #e4002b."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    rows = b"".join(b"\0" + b"\xe4\x00\x2b" * size for _ in range(size))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


# A red square, as a data: address.
LOGO = "data:image/png;base64," + base64.b64encode(red_square_png()).decode()

# Two pages, a background colour and an image.
BILL = """<!doctype html><html><head><meta charset="utf-8"><title>Bill</title><style>
html, body { margin: 0; background: #1f6feb; color: white; font: 24px sans-serif; }
section { height: 900px; padding: 40px; box-sizing: border-box; break-after: page; }
</style></head><body>
<section><h1>Invoice %s</h1><img src=\"""" + LOGO + """\" width="120" height="120"></section>
<section><p>Second page of %s</p></section>
</body></html>"""

# A drawn document that tells the test server where it is and what it can
# reach of the shell. Its image is held back until the report has come (see
# hold_until_reported): the drawing is printed and its window closed at the
# load event, which would otherwise race the report's two requests.
PROBE = """<!doctype html><html><head><meta charset="utf-8"><title>Probe</title></head><body>
<p>probe %s</p><img src="%s" width="1" height="1"><script>
const out = {key: %s, href: location.href, bridge: typeof window.zentavo};
fetch('zentavo-ipc://localhost/app_name', {method: 'POST', body: '{}'})
  .then(async r => { out.status = r.status; out.body = await r.text(); })
  .catch(e => { out.failed = String(e); })
  .then(() => fetch('%s', {method: 'POST', mode: 'no-cors', body: JSON.stringify(out)}));
</script></body></html>"""


def hold_until_reported(server):
    """/hold?key=K answers (with a one-pixel image) once report K has come,
    or after 20 s."""
    pixel = Response(red_square_png(1), content_type="image/png")

    def hold(handler):
        key = urllib.parse.parse_qs(urllib.parse.urlsplit(handler.path).query)["key"][0]
        try:
            server.wait_for_report(lambda r: r.get("key") == key, timeout=20)
        except AssertionError:
            pass
        return pixel
    server.route("/hold", hold)


def documents(session):
    return os.path.join(session.tmp, f"Zentavo-{os.geteuid()}")


def start(session, groups, server=None, env=None):
    server = server or session.server()
    # "</" would end the caller's script early.
    server.route("/app/", CALLER % json.dumps(groups).replace("</", "<\\/"))
    extra = {"ZENTAVO_URL": server.url("/app/")}
    extra.update(env or {})
    session.launch(env=extra)
    return server


def reply(server, key, timeout=40):
    return server.wait_for_report(lambda r: r.get("key") == key, timeout=timeout)


def pdf_of(session, report, name):
    assert "error" not in report, report
    data = base64.b64decode(report["pdf"])
    path = os.path.join(session.artifacts, name + ".pdf")
    with open(path, "wb") as out:
        out.write(data)
    return data, path


def pdfinfo(path):
    out = subprocess.run(["pdfinfo", path], capture_output=True, text=True, check=True,
                         timeout=30).stdout
    return dict((k.strip(), v.strip()) for k, v in
                (line.split(":", 1) for line in out.splitlines() if ":" in line))


def pdftext(path):
    return subprocess.run(["pdftotext", "-layout", path, "-"], capture_output=True, text=True,
                          check=True, timeout=30).stdout


def render_page(session, path, page, name):
    prefix = os.path.join(session.artifacts, name)
    subprocess.run(["pdftoppm", "-r", "30", "-f", str(page), "-l", str(page), "-singlefile",
                    "-png", path, prefix], check=True, timeout=60)
    converted = prefix + ".rgb.png"
    subprocess.run(["convert", prefix + ".png", "-depth", "8", "PNG24:" + converted], check=True,
                   timeout=30, capture_output=True)
    image = png.read(converted)
    os.unlink(converted)
    return image


def drawing_pages(session):
    """The addresses of the drawing windows' pages the web view holds now."""
    return [url for _, _, url in inspector.targets(session.inspector_port) if ".render-" in url]


def wait_for_no_drawing_pages(session):
    """Every drawing window closes once its drawing has answered (the close
    and the reply take separate turns of the main loop)."""
    wait_until(lambda: drawing_pages(session) == [], 10, what="the drawing windows to close")


def make_documents_folder(session):
    folder = documents(session)
    os.makedirs(folder, mode=0o700, exist_ok=True)
    os.chmod(folder, 0o700)
    return folder


def test_bill_comes_back_as_a4_pdf_bytes_with_its_background_and_leaves_no_file(session):
    folder = make_documents_folder(session)
    start(session, [[["bill", {"html": BILL % ("12/2024", "12/2024"), "action": "pdf"}]]])
    report = reply(session.servers[0], "bill")
    assert report["isBuffer"] is True
    data, path = pdf_of(session, report, "bill")
    assert data.startswith(b"%PDF-")
    # The fonts carry the glyphs shown, not the whole DejaVu family (about
    # 1.4 MB as the web view embeds them).
    assert len(data) < 200_000, len(data)
    info = pdfinfo(path)
    assert info["Pages"] == "2"
    width, height = (float(v) for v in info["Page size"].split(" pts")[0].split(" x "))
    assert abs(width - 8.27 * 72) < 1 and abs(height - 11.69 * 72) < 1, info["Page size"]
    text = pdftext(path)
    assert "Invoice 12/2024" in text and "Second page of 12/2024" in text
    for page in (1, 2):
        image = render_page(session, path, page, f"bill-page-{page}")
        # No margins: the background reaches every corner of the page (the
        # outermost row and column may be a partly covered pixel).
        for x, y in ((1, 1), (image.width - 2, 1), (1, image.height - 2),
                     (image.width - 2, image.height - 2)):
            assert png.close(image.pixel(x, y)[:3], BACKGROUND, 12), (page, x, y, image.pixel(x, y))
    # The image was drawn on the first page.
    first = render_page(session, path, 1, "bill-page-1")
    assert first.count("#e4002b", tolerance=30) > 100
    # Nothing is left in the document folder.
    assert os.listdir(folder) == []
    assert oct(os.stat(folder).st_mode & 0o777) == "0o700"


def test_open_writes_the_named_pdf_opens_it_and_a_second_request_replaces_it(session):
    request = {"html": BILL % ("12/2024", "12/2024"), "action": "open", "name": "Invoice 12/2024"}
    server = start(session, [[["first", request]]])
    assert reply(server, "first")["length"] == 0
    target = os.path.join(documents(session), "Invoice 12-2024.pdf")
    session.wait_for_opened(lambda a: a == target)
    with open(target, "rb") as pdf:
        assert pdf.read(5) == b"%PDF-"
    os.truncate(target, 0)
    # The same request once more, from a fresh copy of the page.
    server.reports.clear()
    session.evaluate("location.reload(), true")
    assert reply(server, "first")["length"] == 0
    wait_until(lambda: len([a for a in session.opened() if a == target]) == 2, 15,
               what="the second opening")
    with open(target, "rb") as pdf:
        assert pdf.read(5) == b"%PDF-"
    assert sorted(os.listdir(documents(session))) == ["Invoice 12-2024.pdf"]


def test_numbers_start_at_1_and_the_drawn_document_cannot_call_a_command(session):
    server = session.server()
    sink = server.url("/report")
    hold_until_reported(server)
    calls = [[[f"n{n}", {"html": PROBE % (n, server.url(f"/hold?key=probe{n}"),
                                          json.dumps(f"probe{n}"), sink), "action": "pdf"}]]
             for n in (1, 2)]
    start(session, calls, server)
    for n in (1, 2):
        assert reply(server, f"n{n}")["length"] > 0
        probe = reply(server, f"probe{n}")
        assert probe["href"] == f"zentavo-drawing://document.invalid/.render-{n}.html"
        # No bridge, and a call made by hand is refused.
        assert probe["bridge"] == "undefined"
        assert probe.get("status") == 400, probe
        assert json.loads(probe["body"]) == "This page is not allowed to use Zentavo's commands."
    wait_for_no_drawing_pages(session)


def test_two_requests_at_once_both_succeed_with_their_own_documents(session):
    calls = [[["a", {"html": BILL % ("A-1", "A-1"), "action": "pdf"}],
              ["b", {"html": BILL % ("B-2", "B-2"), "action": "x"}]]]
    server = start(session, calls)
    _, path_a = pdf_of(session, reply(server, "a"), "a")
    _, path_b = pdf_of(session, reply(server, "b"), "b")
    assert "Invoice A-1" in pdftext(path_a) and "B-2" not in pdftext(path_a)
    assert "Invoice B-2" in pdftext(path_b) and "A-1" not in pdftext(path_b)
    assert os.listdir(documents(session)) == []


def test_a_document_that_never_finishes_loading_takes_too_long_and_its_window_closes(session):
    server = session.server()

    def never(handler):
        time.sleep(60)  # holds the image's request open past the bound
        return None
    server.route("/never.png", never)
    html = f'<!doctype html><p>waiting</p><img src="{server.url("/never.png")}">'
    start(session, [[["slow", {"html": html, "action": "pdf"}]]], server)
    wait_until(lambda: drawing_pages(session), 20, what="the drawing window")
    # While it draws: the document went to its window from memory, never
    # into a file, and its window is in no window list, shown or not.
    assert not os.path.exists(os.path.join(documents(session), ".render-1.html"))
    assert session.xdotool("search", "--name", "docrender", check=False) == ""
    assert len(session.windows()) == 1
    report = reply(server, "slow", timeout=60)
    assert report["error"] == "The document took too long to draw."
    assert 19000 <= report["ms"] < 40000, report["ms"]
    wait_for_no_drawing_pages(session)
    assert os.listdir(documents(session)) == []


def test_a_document_that_loads_twice_is_drawn_once_from_its_first_load(session):
    server = session.server()
    server.route("/second/", "<!doctype html><p>load two</p>")
    html = ('<!doctype html><p>load one</p><script>addEventListener("load", () => '
            f'setTimeout(() => location.href = "{server.url("/second/")}", 0));</script>')
    start(session, [[["twice", {"html": html, "action": "pdf"}]]], server)
    _, path = pdf_of(session, reply(server, "twice"), "twice")
    text = pdftext(path)
    assert "load one" in text and "load two" not in text
    # Whether the second load starts before the drawing window closes depends
    # on how busy the machine is; when it does, it draws nothing more.


@pytest.fixture
def cups(session):
    if not cupsd_available():
        pytest.skip("cupsd is not installed (scripts/install-deps)")
    with PrivateCups(os.path.join(session.root, "cups")) as server:
        yield server


def test_print_goes_to_the_default_or_the_named_printer_as_one_job_each(session, cups):
    cups.add_queue("Office")
    cups.set_default("Office")
    cups.add_queue("Counter_2")
    server = session.server()
    server.route("/second/", "<!doctype html><p>load two</p>")
    # A document that loads twice is still printed once.
    twice = ('<!doctype html><p>load one</p><script>addEventListener("load", () => '
             f'setTimeout(() => location.href = "{server.url("/second/")}", 0));</script>')
    calls = [[["absent", {"html": twice, "action": "print"}]],
             [["null", {"html": BILL % (2, 2), "action": "print", "printer": None}]],
             [["empty", {"html": BILL % (3, 3), "action": "print", "printer": ""}]],
             [["named", {"html": BILL % (4, 4), "action": "print", "printer": "Counter_2",
                         "name": "not used"}]]]
    start(session, calls, server, env=cups.environment())
    for key in ("absent", "null", "empty", "named"):
        report = reply(server, key)
        assert report.get("length") == 0 and report["isBuffer"], report
    wait_until(lambda: len(cups.printed("Office")) == 3 and len(cups.printed("Counter_2")) == 1,
               20, what="the print jobs")
    files = cups.printed("Office") + cups.printed("Counter_2")
    assert all(f.startswith(b"%PDF-") for f in files)
    # Nothing is left in the document folder.
    assert os.listdir(documents(session)) == []


def test_a_printer_that_is_not_installed_does_not_take_the_document(session, cups):
    cups.add_queue("Office")
    cups.set_default("Office")
    server = start(session, [[["missing", {"html": BILL % (1, 1), "action": "print",
                                           "printer": "Not_Installed"}]]],
                   env=cups.environment())
    assert reply(server, "missing")["error"] == "The printer did not take the document."
    assert cups.queued("Office") == []
    wait_for_no_drawing_pages(session)


# Text of this computer's files a drawn document must never reach.
SECRET = "zv-secret-text-of-this-computer"


def test_a_drawn_document_reaches_no_file_of_this_computer(session):
    folder = make_documents_folder(session)
    with open(os.path.join(folder, "beside.txt"), "w") as out:
        out.write(SECRET + " beside")
    # Another request's document, as it lies in the folder while it draws.
    with open(os.path.join(folder, ".render-7.html"), "w") as out:
        out.write(f"<p>{SECRET} sibling</p>")
    elsewhere = os.path.join(session.root, "elsewhere.txt")
    with open(elsewhere, "w") as out:
        out.write(SECRET + " elsewhere")
    server = session.server()
    server.route("/frame/", "<!doctype html><p>web frame text</p>")
    framed = [f"file://{elsewhere}", f"file://{folder}/beside.txt", f"file://{folder}/",
              f"file://{folder}/.render-7.html", "beside.txt", ".render-7.html", "file:///etc/passwd"]
    html = ('<!doctype html><meta charset="utf-8"><p>own text</p>' +
            "".join(f'<iframe src="{a}" width="600" height="60"></iframe>' for a in framed) +
            f'<object data="file://{elsewhere}" type="text/plain" width="600" height="60"></object>'
            f'<embed src="file://{elsewhere}" type="text/plain" width="600" height="60">'
            f'<object data="file:///etc/passwd" width="600" height="60"></object>'
            f'<img src="file://{folder}/logo.png" alt="">'
            '<iframe src="data:text/html,<p>data frame text</p>" width="600" height="60"></iframe>'
            f'<iframe src="{server.url("/frame/")}" width="600" height="60"></iframe>')
    # The document of an earlier request, by its address.
    html += ('<iframe src="zentavo-drawing://document.invalid/.render-1.html" width="600" '
             'height="60"></iframe>')
    first = f"<!doctype html><p>{SECRET} earlier request</p>"
    start(session, [[["first", {"html": first, "action": "pdf"}]],
                    [["reach", {"html": html, "action": "pdf"}]]], server)
    assert "error" not in reply(server, "first")
    _, path = pdf_of(session, reply(server, "reach"), "reach")
    text = pdftext(path)
    assert "own text" in text
    # Web and data: addresses load as before.
    assert "data frame text" in text and "web frame text" in text, text
    assert SECRET not in text and "root:" not in text, text
    assert sorted(os.listdir(folder)) == [".render-7.html", "beside.txt"]


# A drawn document that reports what earlier documents left in its storage
# and then leaves its own mark there. Its image is held back until the
# report has come (as PROBE's).
STORAGE_PROBE = """<!doctype html><html><head><meta charset="utf-8"><title>Storage</title></head>
<body><p>storage %s</p><img src="%s" width="1" height="1"><script>
const key = %s, mark = %s + key, out = {key};
try {
  out.local = Object.keys(localStorage).map(k => localStorage.getItem(k));
  out.session = Object.keys(sessionStorage).map(k => sessionStorage.getItem(k));
  localStorage.setItem('left-' + key, mark);
  sessionStorage.setItem('left-' + key, mark);
  out.stored = localStorage.getItem('left-' + key) === mark;
} catch (error) {
  out.failed = String(error);
}
out.cookie = document.cookie;
try { document.cookie = 'left=' + mark + '; max-age=3600'; } catch (error) {}
fetch(%s, {method: 'POST', mode: 'no-cors', body: JSON.stringify(out)});
</script></body></html>"""


def test_a_drawn_document_reads_nothing_an_earlier_one_stored_and_nothing_is_kept(session):
    server = session.server()
    sink = server.url("/report")
    hold_until_reported(server)
    mark = "zv-left-behind-4f1c"
    # One after another, so the windows the program keeps are used again.
    keys = [f"s{n}" for n in range(1, 6)]
    calls = [[[f"draw-{key}", {"html": STORAGE_PROBE % (key, server.url(f"/hold?key={key}"),
                                                       json.dumps(key), json.dumps(mark), json.dumps(sink)),
                               "action": "pdf"}]] for key in keys]
    start(session, calls, server)
    for key in keys:
        assert "error" not in reply(server, f"draw-{key}")
        probe = reply(server, key)
        assert "failed" not in probe and probe["stored"], probe
        assert probe["local"] == [] and probe["session"] == [], probe
        assert mark not in probe["cookie"], probe
    wait_for_no_drawing_pages(session)
    # Nothing of what they stored is on the disk, in any of the web view's
    # folders (local storage keeps its text as UTF-16).
    session.programs[0].stop()
    needles = [mark.encode(), mark.encode("utf-16-le")]
    for top in (session.data_home, session.cache_home, session.config_home, session.home):
        for folder, _, files in os.walk(top):
            for name in files:
                try:
                    with open(os.path.join(folder, name), "rb") as data:
                        content = data.read()
                except OSError:
                    continue
                assert not any(n in content for n in needles), os.path.join(folder, name)


def test_a_document_that_asks_to_print_itself_gets_no_dialog(session):
    html = '<!doctype html><p>prints itself</p><script>print();</script>'
    server = start(session, [[["self", {"html": html, "action": "pdf"}]],
                             [["again", {"html": html, "action": "pdf"}]]])
    for key in ("self", "again"):
        report = reply(server, key)
        _, path = pdf_of(session, report, key)
        assert "prints itself" in pdftext(path)
        assert report["ms"] < 15000, report["ms"]
    # No dialog was left behind, and the program lives on.
    time.sleep(1)
    assert session.windows_titled("Print") == []
    assert session.xdotool("search", "--onlyvisible", "--name", ".", check=False).split() == \
        [str(w) for w in session.windows()]
    assert session.programs[0].running()
    assert "CRITICAL" not in session.programs[0].stderr()


def test_any_document_up_to_12_mib_is_drawn_and_a_larger_one_is_too_large(session):
    limit = 12_582_912
    head = '<!doctype html><meta charset="utf-8"><p>large bill</p><!--'
    tail = "-->"
    # Control characters and quotes: as JSON text each takes up to six bytes.
    fill = limit - len(head) - len(tail)
    calls = [[["control", {"htmlOf": [head, "\u0001", fill, tail], "action": "pdf"}]],
             [["quotes", {"htmlOf": [head, '"\\', fill // 2, tail], "action": "pdf"}]],
             [["over", {"htmlOf": [head, "\u0001", fill + 1, tail], "action": "pdf"}]],
             # Two-byte letters: 12 MiB in UTF-8 is fewer characters.
             [["letters", {"htmlOf": [head, "\u00e9", fill // 2 + 1, tail], "action": "pdf"}]]]
    server = start(session, calls)
    for key in ("control", "quotes"):
        report = reply(server, key, timeout=90)
        _, path = pdf_of(session, report, key)
        assert "large bill" in pdftext(path)
    for key in ("over", "letters"):
        assert reply(server, key, timeout=90)["error"] == "That document is too large to print here."


def test_setting_location_in_a_drawn_document_is_quiet(session):
    server = session.server()
    server.route("/next/", "<!doctype html><p>next page</p>")
    html = (f'<!doctype html><p>moving on</p><script>location = "{server.url("/next/")}";'
            '</script>')
    later = ('<!doctype html><p>moving later</p><script>addEventListener("load", () => '
             f'location.href = "{server.url("/next/")}");</script>')
    # Also while the window closes: navigations that never stop.
    restless = {
        "reloads": "setInterval(() => location.reload(), 20)",
        "hops": (f'addEventListener("load", () => setInterval(() => location = '
                 f'"{server.url("/next/")}?" + Math.random(), 10))'),
        "blank": 'setInterval(() => location = "about:blank", 15)',
    }
    calls = [["now", {"html": html, "action": "pdf"}], ["later", {"html": later, "action": "pdf"}]]
    calls += [[key, {"html": f"<!doctype html><p>{key}</p><script>{script};</script>",
                     "action": "pdf"}] for key, script in restless.items()]
    start(session, [calls], server)
    for key in ("now", "later", *restless):
        report = reply(server, key)
        assert "error" not in report, report
    time.sleep(2)
    stderr = session.programs[0].stderr()
    assert "CRITICAL" not in stderr, stderr


def test_drawing_goes_on_when_another_account_took_the_shared_folder_name(session):
    # Another account's link in the shared temporary folder, where the
    # document folder would be.
    theirs = os.path.join(session.root, "theirs")
    os.makedirs(theirs)
    os.symlink(theirs, documents(session))
    server = start(session, [[["first", {"html": BILL % (1, 1), "action": "pdf"}]],
                             [["second", {"html": BILL % (2, 2), "action": "pdf"}]]])
    for key in ("first", "second"):
        _, path = pdf_of(session, reply(server, key), key)
        assert f"Invoice {key == 'first' and 1 or 2}" in pdftext(path)
    assert os.listdir(theirs) == []
    own = os.path.join(session.runtime_dir, "com.velmorant.zentavo", "documents")
    assert oct(os.stat(own).st_mode & 0o777) == "0o700"
    stderr = session.programs[0].stderr()
    assert stderr.count("Zentavo keeps its documents in " + own) == 1, stderr


def test_paper_goes_only_to_printers_the_spooler_lists(session, cups):
    cups.add_queue("Office")
    calls = [[["file", {"html": BILL % (1, 1), "action": "print", "printer": "Print to File"}]],
             [["no-default", {"html": BILL % (2, 2), "action": "print"}]]]
    server = start(session, calls, env=cups.environment())
    assert reply(server, "file")["error"] == "The printer did not take the document."
    assert reply(server, "no-default")["error"] == "This computer has no default printer set."
    assert not os.path.exists(os.path.join(session.home, "output.pdf"))
    assert cups.queued("Office") == [] and cups.printed("Office") == []


def test_a_few_documents_draw_at_a_time_and_each_bound_starts_with_its_drawing(session):
    server = session.server()
    lock = threading.Lock()
    drawing = {"now": 0, "most": 0}

    # Each document waits 7 s for its image: while it draws, its request is
    # open here.
    def slow_image(handler):
        with lock:
            drawing["now"] += 1
            drawing["most"] = max(drawing["most"], drawing["now"])
        time.sleep(7)
        with lock:
            drawing["now"] -= 1
        return Response(red_square_png(), content_type="image/png")
    server.route("/slow.png", slow_image)
    calls = [[[f"d{n}", {"html": f'<!doctype html><p>document {n}</p>'
                                 f'<img src="{server.url("/slow.png")}?{n}">', "action": "pdf"}]
              for n in range(1, 8)]]
    start(session, calls, server)
    reports = [reply(server, f"d{n}", timeout=90) for n in range(1, 8)]
    # Three at a time: the last ones wait their turn for two rounds of 7 s
    # and still have their own 20 s once they draw.
    for n, report in enumerate(reports, 1):
        assert "error" not in report, report
        _, path = pdf_of(session, report, f"d{n}")
        assert f"document {n}" in pdftext(path)
    assert drawing["most"] == 3, drawing
    assert max(r["ms"] for r in reports) > 20000, [r["ms"] for r in reports]
    wait_for_no_drawing_pages(session)


def web_processes(session):
    """The program's web processes, oldest first."""
    return procstat.web_processes(session.programs[0].pid)


def test_the_window_made_ahead_draws_the_next_document_even_after_its_web_process_ended(session):
    server = session.server()
    go = threading.Event()

    def wait_for_go(handler):
        go.wait(30)
        return ""
    server.route("/go", wait_for_go)
    first = "<!doctype html><p>document one</p>"
    second = "<!doctype html><p>document two</p>"
    page = ("""<!doctype html><meta charset="utf-8"><script>""" + BASE64_FUNCTION + """
const draw = async (key, html) => {
  try {
    const pdf = await window.zentavo.invoke('render_document', {html, action: 'pdf'});
    await fetch('/report', {method: 'POST', body: JSON.stringify({key, pdf: b64(pdf)})});
  } catch (error) {
    await fetch('/report', {method: 'POST', body: JSON.stringify({key, error})});
  }
};
(async () => { await draw('first', %s); await fetch('/go'); await draw('second', %s); })();
</script>""") % (json.dumps(first), json.dumps(second))
    server.route("/app/", page)
    session.launch(env={"ZENTAVO_URL": server.url("/app/")})
    _, path = pdf_of(session, reply(server, "first"), "first")
    assert "document one" in pdftext(path)
    # The main window's web process and the one of the window made for the
    # next drawing, once the first drawing's has gone.
    processes = wait_until(lambda: len(web_processes(session)) == 2 and web_processes(session), 20,
                           what="the waiting window's web process")
    os.kill(processes[-1], signal.SIGKILL)
    wait_until(lambda: len(web_processes(session)) == 1, 10, what="the web process to end")
    go.set()
    _, path = pdf_of(session, reply(server, "second"), "second")
    assert "document two" in pdftext(path)
    wait_for_no_drawing_pages(session)
    assert session.programs[0].running()

def test_a_document_whose_web_process_crashes_is_drawn_again_at_once(session):
    server = session.server()
    first_request = threading.Event()
    crashed = threading.Event()

    def image(handler):
        # The first request is held until the drawing's web process is gone;
        # the load after the crash gets its image at once.
        if not first_request.is_set():
            first_request.set()
            crashed.wait(30)
            return None
        return Response(red_square_png(4), content_type="image/png")
    server.route("/logo.png", image)
    html = f'<!doctype html><p>document after a crash</p><img src="{server.url("/logo.png")}">'
    start(session, [[["crash", {"html": html, "action": "pdf"}]]], server)
    assert first_request.wait(30), "the drawing never asked for its image"
    # Every web process but the main window's (the oldest): the drawing
    # window's, and that of the window already made for the next drawing.
    for pid in procstat.web_processes(session.programs[0].pid)[1:]:
        os.kill(pid, signal.SIGKILL)
    began = time.monotonic()
    crashed.set()
    report = reply(server, "crash", timeout=30)
    # Drawn again at once (its document asked for the image again), well
    # inside the 20 s bound it used to wait out.
    assert len(server.hits("/logo.png")) == 2
    assert time.monotonic() - began < 10, report.get("ms")
    _, path = pdf_of(session, report, "after-crash")
    assert "document after a crash" in pdftext(path)
    wait_for_no_drawing_pages(session)
    assert session.programs[0].running()


# Page images of a bill and a report as the program drew them before its
# drawing was made faster, kept small (30 dpi). Run this test with
# ZV_REFRESH_PAGE_IMAGES=1 to write them again from the program under test.
PAGE_IMAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures",
                           "documents")

TABLE_BILL = """<!doctype html><html><head><meta charset="utf-8"><title>Invoice</title><style>
body { margin: 0; padding: 48px; font: 13px sans-serif; color: #222; }
header { background: #1f6feb; color: white; padding: 24px; border-radius: 6px; }
table { width: 100%; border-collapse: collapse; margin-top: 24px; }
td, th { border-bottom: 1px solid #ddd; padding: 6px; text-align: left; }
th { background: #f0f4fa; } .total { font-weight: bold; font-size: 16px; text-align: right; }
</style></head><body><header><h1>Zentavo Stores</h1><p>Invoice 12/2024 &middot; 14 Dec 2026</p>
</header><table><tr><th>#</th><th>Item</th><th>Qty</th><th>Rate</th><th>Amount</th></tr>""" + "".join(
    f"<tr><td>{i}</td><td>Basmati rice 5 kg, batch {1000 + i} &ndash; &#8377; &eacute;</td>"
    f"<td>{i % 7 + 1}</td><td>{(i * 37) % 900 + 99}.00</td>"
    f"<td>{((i * 37) % 900 + 99) * (i % 7 + 1)}.00</td></tr>" for i in range(1, 31)) + \
    """</table><p class="total">Total 1,23,456.00</p><img src=\"""" + LOGO + \
    """\" width="60" height="60"></body></html>"""

REPORT = ("<!doctype html><html><head><meta charset='utf-8'><title>Report</title><style>"
          "body{font:11px sans-serif;margin:32px} td{border-bottom:1px solid #eee;padding:2px}"
          "h1{font:bold 20px serif} .neg{color:#c00}</style></head><body><h1>Day book</h1><table>" +
          "".join(f"<tr><td>{n}</td><td>Ledger entry {n} for the month, sales account</td>"
                  f"<td class='{'neg' if n % 9 == 0 else ''}'>{(n * 13) % 1000}.00</td>"
                  f"<td><b>{(n * 29) % 1000}.00</b></td></tr>" for n in range(1, 260)) +
          "</table></body></html>")


def page_images(path, prefix):
    """Every page of the PDF as 30 dpi RGB images, with their PNG files."""
    subprocess.run(["pdftoppm", "-r", "30", "-png", path, prefix], check=True, timeout=60)
    folder, stem = os.path.split(prefix)
    files = sorted(f for f in os.listdir(folder) if f.startswith(stem + "-") and f.endswith(".png"))
    images = []
    for name in files:
        converted = os.path.join(folder, name + ".rgb.png")
        subprocess.run(["convert", os.path.join(folder, name), "-depth", "8", "PNG24:" + converted],
                       check=True, timeout=30, capture_output=True)
        images.append((os.path.join(folder, name), png.read(converted)))
        os.unlink(converted)
    return images


def differing_share(a, b):
    """The share of pixels that differ by more than a quarter of the scale in
    some channel: a line of text moved or a box redrawn elsewhere shows, the
    edges of glyphs drawn a little differently do not."""
    if (a.width, a.height) != (b.width, b.height):
        return 1.0
    differing = 0
    for y in range(a.height):
        for x in range(a.width):
            if any(abs(p - q) > 64 for p, q in zip(a.pixel(x, y), b.pixel(x, y))):
                differing += 1
    return differing / (a.width * a.height)


def test_a_bill_and_a_report_look_as_they_did_page_for_page(session):
    refresh = os.environ.get("ZV_REFRESH_PAGE_IMAGES") == "1"
    documents_drawn = {"bill": TABLE_BILL, "report": REPORT}
    server = start(session, [[[key, {"html": html, "action": "pdf"}]]
                             for key, html in documents_drawn.items()])
    for key in documents_drawn:
        _, path = pdf_of(session, reply(server, key), key)
        drawn = page_images(path, os.path.join(session.artifacts, key + "-page"))
        if refresh:
            os.makedirs(PAGE_IMAGES, exist_ok=True)
            for old in os.listdir(PAGE_IMAGES):
                if old.startswith(key + "-"):
                    os.unlink(os.path.join(PAGE_IMAGES, old))
            for n, (file, _) in enumerate(drawn, 1):
                shutil.copyfile(file, os.path.join(PAGE_IMAGES, f"{key}-{n}.png"))
            continue
        expected = sorted(f for f in os.listdir(PAGE_IMAGES) if f.startswith(key + "-"))
        assert len(drawn) == len(expected), (key, len(drawn), expected)
        for n, (_, image) in enumerate(drawn, 1):
            converted = os.path.join(session.artifacts, f"{key}-expected-{n}.png")
            subprocess.run(["convert", os.path.join(PAGE_IMAGES, f"{key}-{n}.png"), "-depth", "8",
                            "PNG24:" + converted], check=True, timeout=30, capture_output=True)
            share = differing_share(image, png.read(converted))
            assert share < 0.002, (key, n, share)
