"""The start page when the books cannot open, as a shop owner meets it: the
offer of the last backup in the computer's own clock, the restore's steps with
a moving bar while it runs, and Zentavo back on the restored books."""

import datetime
import os
import shutil
import zoneinfo

from test_local_runtime import _books, _local_folder
from zvtest.session import wait_until

ZONE = "Asia/Kolkata"  # UTC+05:30: a time shown in UTC is five and a half hours off

CALL = ("window.__zvCall = undefined; window.zentavo.invoke({name!r}, {{}})"
        ".then(v => window.__zvCall = {{value: v}}, e => window.__zvCall = {{error: String(e)}}); true")


def launch_local(session):
    stage = os.path.dirname(os.path.abspath(os.environ["ZV_E2E_PROGRAM"]))
    return session.launch(os.path.join(stage, "zentavo"), env={"TZ": ZONE})


def invoke(session, name):
    session.evaluate(CALL.format(name=name))
    return wait_until(lambda: session.evaluate("window.__zvCall"), 120, interval=0.3,
                      what=name + "'s reply")


def test_the_offered_backup_is_restored_with_its_steps_shown(session):
    program = launch_local(session)
    session.wait_for_page(lambda u: u.startswith("http://127.0.0.1:"), timeout=90,
                          what="the engine's page")
    assert "this is start number 1." in _books(session)
    made = invoke(session, "backup_now")["value"]
    session.request_close(session.main_window())
    assert program.wait(timeout=60) == 0

    # The database loses its system tables: it can no longer start.
    shutil.rmtree(os.path.join(_local_folder(session), "database", "mysql"))
    reports = session.server()
    first = launch_local(session)
    wait_until(lambda: session.evaluate("document.body.classList.contains('failed')"), 90,
               what="the start page's failure")
    assert session.evaluate("document.getElementById('r').textContent") == "Try again"
    offer = wait_until(lambda: session.evaluate(
        "document.body.classList.contains('offer') && document.getElementById('b').textContent"),
        30, what="the restore offer")
    # The backup's time as the shop's clock shows it, never in UTC.
    local = datetime.datetime.fromtimestamp(made["madeAt"], zoneinfo.ZoneInfo(ZONE))
    clock = f"{local.hour % 12 or 12}:{local.minute:02d}"
    assert offer.startswith("Restore the books from the backup of "), offer
    assert clock in offer and "UTC" not in offer and str(local.year) in offer, (offer, clock)

    # Every step the page shows goes to the test's server as it comes.
    session.evaluate(
        "(function(){var s=document.getElementById('s');"
        f"var to={reports.url('/report')!r};"
        "new MutationObserver(function(){fetch(to,{method:'POST',mode:'no-cors',"
        "body:JSON.stringify({step:s.textContent,"
        " restoring:document.body.classList.contains('restoring'),"
        " bar:getComputedStyle(document.querySelector('.bar')).display,"
        " moving:getComputedStyle(document.querySelector('.bar > div')).animationName,"
        " heading:document.getElementById('t').textContent})});})"
        ".observe(s,{childList:true,characterData:true,subtree:true});})(); true")
    session.evaluate("document.getElementById('b').click(); true")
    steps = [reports.wait_for_report(lambda r: r.get("step", "").startswith(words), timeout=120)
             for words in ("Getting ready", "Checking the backup: ", "Putting the books back: ")]
    for step in steps:
        # In normal colours, with the bar moving: not the failure's page.
        assert step["restoring"] and step["bar"] != "none" and step["moving"] == "run", step
        assert step["heading"] == "Restoring your books"
    assert first.wait(timeout=180) == 0
    session.wait_for_page(lambda u: u.startswith("http://127.0.0.1:"), timeout=120,
                          what="the restored books' engine")
    assert "this is start number 2." in _books(session)
    session.request_close(session.main_window())
