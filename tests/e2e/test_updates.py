"""Updates on the program's test build (its manifest addresses, key and
version come from the test): check_for_updates from a page when current,
offline, with a newer signed release answered "Later", an offer that leaves
the page's keyboard alone, a failed install shown after its progress, and
"Install and restart" in local mode."""

import base64
import json
import os
import re
import shutil
import subprocess
import threading
import time

from zvtest import procstat
from zvtest.server import Response
from zvtest.session import free_port, wait_until

PROGRAM = os.environ.get("ZV_E2E_UPDATE_PROGRAM", "")
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MANIFEST = "/download/latest.json"
LATEST = "Zentavo 0.5.77 is the latest version."
WARNING = "\n\nZentavo will restart. Finish the sale you are on first."


class Release:
    """A Minisign key of the test's own, and releases signed with it."""

    def __init__(self, session):
        self.dir = os.path.join(session.root, "release")
        os.makedirs(self.dir)
        subprocess.run(["minisign", "-G", "-W", "-p", self.path("k.pub"), "-s", self.path("k.sec")],
                       check=True, capture_output=True)
        self.key = base64.b64encode(open(self.path("k.pub"), "rb").read()).decode()

    def path(self, name):
        return os.path.join(self.dir, name)

    def sign(self, file, version="0.5.78"):
        """Signed as the release steps do: the trusted comment names the
        release's version and platform."""
        subprocess.run(["minisign", "-S", "-s", self.path("k.sec"), "-m", file, "-t",
                        f"version:{version} platform:linux-x86_64 file:{os.path.basename(file)}"],
                       check=True, capture_output=True)
        return open(file + ".minisig").read()

    @staticmethod
    def manifest(version, url, signature, notes="Faster bills.\n\nA new stock report."):
        return json.dumps({"version": version, "notes": notes,
                           "platforms": {"linux-x86_64": {"url": url, "signature": signature}}})


def dialog_log(session):
    return os.path.join(session.root, "dialogs.jsonl")


def dialogs(session):
    try:
        return [json.loads(line) for line in open(dialog_log(session)).read().splitlines()]
    except OSError:
        return []


def launch(session, manifest_urls, key="", program=None, page=None, env=None):
    server = session.server()
    if page is None:
        server.route("/", "<!doctype html><title>shop</title><p>the shop")
        page = server.url("/")
    settings = {
        "ZENTAVO_URL": page,
        "ZV_TEST_UPDATE_MANIFEST_URLS": ";".join(manifest_urls),
        "ZV_TEST_UPDATE_PUBLIC_KEY": key,
        "ZV_TEST_DIALOG_LOG": dialog_log(session),
    }
    settings.update(env or {})
    running = session.launch(program or session.install(program=PROGRAM), env=settings)
    session.wait_for_page(lambda url: url.startswith("http://"), what="the page")
    return running


def check_for_updates(session):
    """Calls the command from the page; returns its reply."""
    session.evaluate("window.__zvUpdate = undefined; window.zentavo.invoke('check_for_updates')"
                     ".then(v => window.__zvUpdate = {value: v}, e => window.__zvUpdate = {error: e}), 0")
    reply = wait_until(lambda: session.evaluate("window.__zvUpdate ? JSON.stringify(window.__zvUpdate) : ''"),
                       20, what="the command's reply")
    return json.loads(reply)


def dialog_window(session, main):
    found = wait_until(lambda: [w for w in session.windows() if w != main], 30, what="the dialog")
    return found[0]


def answer(session, window, key):
    """Answers as an owner does: a click into the dialog (away from its
    buttons), then the key."""
    session.xdotool("mousemove", "--window", str(window), "12", "12", "click", "1")
    session.xdotool("windowfocus", "--sync", str(window))
    session.xdotool("key", key)
    wait_until(lambda: window not in session.windows(), 20, what="the dialog to close")


def test_check_when_current_shows_the_latest_version(session):
    server = session.server()
    server.route(MANIFEST, Response(Release.manifest("0.5.77", "https://x.invalid/z.run", "s"),
                                    content_type="application/json"))
    program = launch(session, [server.url(MANIFEST), server.url("/second.json")],
                     key=Release(session).key)
    main = session.main_window()
    # The check at start-up found nothing newer and showed nothing.
    server.wait_for_hits(MANIFEST, 1)
    assert check_for_updates(session) == {"value": None}
    window = dialog_window(session, main)
    session.screenshot("latest-version", window=window)
    assert dialogs(session) == [{"title": "Check for Updates", "text": LATEST}]
    answer(session, window, "Return")
    assert server.hits("/second.json") == []
    assert program.running()
    assert "update check skipped" not in program.stderr()


def test_check_offline_shows_the_error(session):
    nothing = [f"http://127.0.0.1:{free_port()}{MANIFEST}",
               f"http://127.0.0.1:{free_port()}/zentavo{MANIFEST}"]
    program = launch(session, nothing, key=Release(session).key)
    main = session.main_window()
    # The check at start-up: one line on the error output, no dialog.
    wait_until(lambda: "update check skipped: " in program.stderr(), 30, what="the skipped line")
    line = [l for l in program.stderr().splitlines() if l.startswith("update check skipped: ")]
    assert len(line) == 1 and "could not be read" in line[0], line
    assert dialogs(session) == []

    assert check_for_updates(session) == {"value": None}
    window = dialog_window(session, main)
    session.screenshot("could-not-check", window=window)
    shown = dialogs(session)
    assert len(shown) == 1 and shown[0]["title"] == "Check for Updates"
    prefix = ("Zentavo could not check for updates just now. Check the internet and try again."
              "\n\n(")
    assert shown[0]["text"].startswith(prefix) and shown[0]["text"].endswith(")")
    error = shown[0]["text"][len(prefix):-1]
    # The same failure as the start-up check's, but for the time it took.
    same = lambda text: re.sub(r"after \d+ ms", "after … ms", text)
    assert same(error) == same(line[0][len("update check skipped: "):])
    assert nothing[0] in error and nothing[1] in error
    answer(session, window, "Return")
    assert program.running()


def serve_release(session, release, script, name="z.run"):
    """A manifest offering 0.5.78 whose installer is the given script."""
    installer = release.path(name)
    with open(installer, "w") as out:
        out.write(script)
    os.chmod(installer, 0o755)
    server = session.server()
    server.route("/" + name, Response(open(installer, "rb").read(),
                                      content_type="application/octet-stream"))
    server.route(MANIFEST, Response(Release.manifest("0.5.78", server.url("/" + name),
                                                     release.sign(installer)),
                                    content_type="application/json"))
    return server


SALE_PAGE = """<!doctype html><meta charset="utf-8"><title>till</title>
<input id="code" autofocus><ol id="sales"></ol><script>
document.getElementById("code").addEventListener("keydown", (e) => {
  if (e.key !== "Enter") return;
  const item = document.createElement("li");
  item.textContent = e.target.value;
  document.getElementById("sales").append(item);
  e.target.value = "";
});
</script>"""


def test_the_offer_at_start_leaves_the_keyboard_with_the_page(session):
    release = Release(session)
    marker = os.path.join(session.root, "installer-ran")
    server = serve_release(session, release, f"#!/bin/sh\ntouch '{marker}'\n")
    server.route("/till", SALE_PAGE)
    program = launch(session, [server.url(MANIFEST)], key=release.key, page=server.url("/till"))
    main = session.main_window()
    window = dialog_window(session, main)
    assert [d["title"] for d in dialogs(session)] == ["Update available"]
    # A barcode scanner types a code and Enter into the sale: the page gets
    # both, and the offer stays unanswered.
    session.xdotool("windowfocus", "--sync", str(main))
    session.evaluate("document.getElementById('code').focus(), 0")
    session.xdotool("type", "--delay", "20", "8901234567")
    session.xdotool("key", "Return")
    sales = lambda: session.evaluate(
        "JSON.stringify([...document.querySelectorAll('#sales li')].map(li => li.textContent))")
    wait_until(lambda: sales() == '["8901234567"]', 10, what="the scanned code in the sale")
    session.screenshot("offer-beside-a-sale")
    assert window in session.windows()
    assert server.hits("/z.run") == []
    # Keys that reach the dialog without the owner's click (a desktop whose
    # focus follows the pointer) answer nothing either.
    session.xdotool("windowfocus", "--sync", str(window))
    session.xdotool("key", "Return")
    time.sleep(1)
    assert window in session.windows()
    assert server.hits("/z.run") == []
    # Once the owner clicks into the dialog, it answers as before ("Later").
    answer(session, window, "Escape")
    time.sleep(1)
    assert server.hits("/z.run") == []
    assert not os.path.exists(marker)
    assert program.running()


def test_a_failed_install_shows_its_progress_and_then_why(session):
    release = Release(session)
    script = ("#!/bin/sh\necho 'Zentavo 0.5.78: unpacking'\nsleep 3\n"
              "echo 'Zentavo cannot update itself in /opt/zentavo: this user may not change "
              "that folder.' >&2\nexit 1\n")
    server = serve_release(session, release, script)
    program = launch(session, [server.url(MANIFEST)], key=release.key)
    main = session.main_window()
    # The start-up offer is answered "Later"; the page's own check is
    # answered "Install and restart".
    answer(session, dialog_window(session, main), "Escape")
    assert check_for_updates(session) == {"value": None}
    answer(session, dialog_window(session, main), "Return")
    progress = wait_until(lambda: session.windows_titled("Installing Update"), 30,
                          what="the progress window")[0]
    session.screenshot("installing", window=progress)
    failure = wait_until(lambda: [w for w in session.windows() if w != main], 60,
                         what="the failure dialog")[0]
    assert session.windows_titled("Installing Update") == []
    session.screenshot("not-installed", window=failure)
    assert dialogs(session)[-1] == {
        "title": "Install Update",
        "text": "Zentavo 0.5.78 could not be installed. Zentavo goes on as it was.\n\n"
                "(the installer failed: Zentavo cannot update itself in /opt/zentavo: this user "
                "may not change that folder.)"}
    answer(session, failure, "Return")
    assert program.running()
    # Said in the dialog, so not again on the error output.
    assert "update check skipped" not in program.stderr()


def test_the_reply_comes_before_the_network_and_exit_does_not_wait(session):
    server = session.server()
    answer_now = threading.Event()

    def stalled(handler):
        answer_now.wait(60)
        return Response("{}", content_type="application/json")

    server.route(MANIFEST, stalled)
    try:
        program = launch(session, [server.url(MANIFEST), server.url(MANIFEST)],
                         key=Release(session).key)
        server.wait_for_hits(MANIFEST, 1)  # the start-up check waits for its answer
        assert check_for_updates(session) == {"value": None}
        server.wait_for_hits(MANIFEST, 2)  # so does the page's, after the reply
        assert dialogs(session) == []
        # Closing the window ends both checks' transfers at once: every
        # update thread is joined and the program is gone within seconds.
        closed = time.monotonic()
        session.request_close(session.main_window())
        assert program.wait(timeout=20) == 0
        assert time.monotonic() - closed < 5
        assert dialogs(session) == []
        assert "update check skipped" not in program.stderr()
        assert "did not stop" not in program.stderr()
    finally:
        answer_now.set()


def test_newer_release_and_later_installs_nothing(session):
    release = Release(session)
    marker = os.path.join(session.root, "installer-ran")
    installer = release.path("zentavo-0.5.78.run")
    with open(installer, "w") as out:
        out.write(f"#!/bin/sh\ntouch '{marker}'\n")
    os.chmod(installer, 0o755)
    server = session.server()
    server.route("/z.run", Response(open(installer, "rb").read(), content_type="application/octet-stream"))
    server.route(MANIFEST, Response(Release.manifest("0.5.78", server.url("/z.run"), release.sign(installer)),
                                    content_type="application/json"))
    program = launch(session, [server.url(MANIFEST), server.url("/second.json")], key=release.key)
    main = session.main_window()
    offer = {"title": "Update available",
             "text": "Zentavo 0.5.78 is ready to install.\n\nFaster bills.\n\nA new stock report." + WARNING}

    # The check at start-up offers the release; "Later" (Escape) installs nothing.
    window = dialog_window(session, main)
    session.screenshot("update-available", window=window)
    assert dialogs(session) == [offer]
    answer(session, window, "Escape")
    # Nothing is remembered: asking again offers the same release.
    assert check_for_updates(session) == {"value": None}
    window = dialog_window(session, main)
    assert dialogs(session) == [offer, offer]
    answer(session, window, "Escape")
    time.sleep(1)
    assert server.hits("/z.run") == []
    assert not os.path.exists(marker)
    assert program.running()
    assert session.windows() == [main]


def test_install_and_restart_in_local_mode(session):
    """The build's installation (demo engine, Debian's MariaDB) with the test
    build as its program; the release is the same tree saying 0.5.78."""
    stage = os.path.dirname(os.path.abspath(os.environ["ZV_E2E_PROGRAM"]))
    install = os.path.join(session.root, "opt", "zentavo")
    shutil.copytree(stage, install, symlinks=True)
    shutil.copy2(PROGRAM, os.path.join(install, "zentavo"))
    tree = os.path.join(session.root, "tree")
    shutil.copytree(install, tree, symlinks=True)
    with open(os.path.join(tree, "test-version"), "w") as out:
        out.write("0.5.78\n")

    release = Release(session)
    installer = release.path("zentavo-0.5.78-linux-x86_64.run")
    subprocess.run([os.path.join(SOURCE, "scripts", "make-installer"), tree, "0.5.78", installer],
                   check=True)
    server = session.server()
    server.route("/z.run", Response(open(installer, "rb").read(), content_type="application/octet-stream"))
    server.route(MANIFEST, Response(Release.manifest("0.5.78", server.url("/z.run"), release.sign(installer), notes=" "),
                                    content_type="application/json"))

    settings = {"ZV_TEST_UPDATE_MANIFEST_URLS": server.url(MANIFEST),
                "ZV_TEST_UPDATE_PUBLIC_KEY": release.key,
                "ZV_TEST_DIALOG_LOG": dialog_log(session)}
    program = session.launch(os.path.join(install, "zentavo"), env=settings)
    main = session.main_window()
    books = lambda: session.evaluate("(document.getElementById('books') || {}).textContent || ''")
    wait_until(lambda: "this is start number 1." in books(), 120, what="the engine's first start")
    old_runtime = runtime_processes(session.root)
    assert any("mariadbd" in c for c in old_runtime.values()), old_runtime

    # The start-up check's offer, with the one-line form (the notes are blank).
    window = dialog_window(session, main)
    assert dialogs(session) == [{"title": "Update available",
                                 "text": "Zentavo 0.5.78 is ready to install." + WARNING}]
    answer(session, window, "Return")

    # The installer ran passively, this instance ended through its exit...
    assert program.wait(timeout=120) == 0
    assert open(os.path.join(install + ".previous", "zentavo"), "rb").read() == \
        open(PROGRAM, "rb").read()
    assert open(os.path.join(install, "test-version")).read() == "0.5.78\n"
    # ...which stopped the local runtime before the new instance started it.
    for pid in old_runtime:
        assert not alive(pid), old_runtime
    # The new version runs in exactly one window, on the same books.
    wait_until(lambda: "this is start number 2." in books(), 120, what="the engine's second start")
    windows = session.windows()
    assert len(windows) == 1
    new_pid = int(session.xdotool("getwindowpid", str(windows[0])))
    assert new_pid != program.pid
    assert os.readlink(f"/proc/{new_pid}/exe") == os.path.join(install, "zentavo")
    assert check_for_updates(session) == {"value": None}
    window = dialog_window(session, windows[0])
    assert dialogs(session)[-1] == {"title": "Check for Updates",
                                    "text": "Zentavo 0.5.78 is the latest version."}
    answer(session, window, "Return")
    session.request_close(windows[0])
    wait_until(lambda: not alive(new_pid), 60, what="the new instance to end")
    wait_until(lambda: not runtime_processes(session.root), 30, what="the runtime to stop")


def alive(pid):
    try:
        return open(f"/proc/{pid}/stat").read().split(") ")[1][0] != "Z"
    except OSError:
        return False


def runtime_processes(root):
    """The database server and engine processes of this session, by pid."""
    found = {}
    for process in procstat.running():
        line = " ".join(process.args)
        if ("mariadbd" in line or "zentavo-engine" in line) and root in line + process.environment:
            found[process.pid] = line
    return found



def test_the_download_can_be_cancelled_in_the_progress_window(session):
    release = Release(session)
    marker = os.path.join(session.root, "installer-ran")
    server = serve_release(session, release, f"#!/bin/sh\ntouch {marker}\n")
    # The installer's download starts and then stalls, as on a slow line.
    release_download = threading.Event()

    def stalling(handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Length", str(50_000_000))
        handler.end_headers()
        try:
            handler.wfile.write(b"\0" * 4096)
            handler.wfile.flush()
        except OSError:
            return None
        release_download.wait(60)
        return None
    server.route("/z.run", stalling)
    program = launch(session, [server.url(MANIFEST)], key=release.key)
    main = session.main_window()
    try:
        answer(session, dialog_window(session, main), "Escape")  # the start-up offer: "Later"
        assert check_for_updates(session) == {"value": None}
        answer(session, dialog_window(session, main), "Return")  # "Install and restart"
        progress = wait_until(lambda: session.windows_titled("Installing Update"), 30,
                              what="the progress window")[0]
        server.wait_for_hits("/z.run", 1)
        session.screenshot("downloading-with-cancel", window=progress)
        shown = len(dialogs(session))
        answer(session, progress, "Return")  # "Cancel" has the keyboard
        wait_until(lambda: session.windows_titled("Installing Update") == [], 20,
                   what="the progress window to close")
        # Nothing more is said, nothing ran, and the program goes on.
        assert len(dialogs(session)) == shown
        assert not os.path.exists(marker)
        assert program.running()
        assert session.windows() == [main]
    finally:
        release_download.set()
