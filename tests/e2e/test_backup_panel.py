"""The demo engine's Backups panel, used as a newcomer would: real clicks on
its buttons, and the restore's question asked in the page itself (the window
answers a page's own confirm() with no, showing nothing)."""

import os

from test_local_runtime import _local_folder, _start_local
from zvtest.session import wait_until


def click(session, selector):
    """A real click in the middle of the element, scrolled into view first."""
    x, y = session.evaluate(
        f"(() => {{ const e = document.querySelector({selector!r}); e.scrollIntoView({{block: 'center'}});"
        " const r = e.getBoundingClientRect(); return [Math.round(r.left + r.width / 2),"
        " Math.round(r.top + r.height / 2)]; })()")
    window = session.main_window()
    session.xdotool("mousemove", "--window", str(window), str(x), str(y), "click", "1")


def text_of(session, selector):
    return session.evaluate(f"(document.querySelector({selector!r}) || {{}}).textContent || ''")


def shown(session, selector):
    return session.evaluate(f"(() => {{ const e = document.querySelector({selector!r});"
                            " return !!e && !e.hidden && e.getClientRects().length > 0; })()")


def kept_folders(session):
    return [n for n in os.listdir(_local_folder(session)) if n.startswith("database.before-restore-")]


def test_a_backup_made_and_put_back_by_clicking_through_the_panel(session):
    program = _start_local(session)
    wait_until(lambda: text_of(session, "#backups-state").startswith("Backups go to"), 30,
               what="the panel's status")
    click(session, "#backup-now")
    reply = wait_until(lambda: text_of(session, "#backup-reply").startswith("Backed up") and
                       text_of(session, "#backup-reply"), 120, what="the backup's reply")
    # One start so far: one row, in the singular.
    assert reply.startswith("Backed up 1 row ("), reply
    wait_until(lambda: session.evaluate("document.querySelectorAll('#backup-list li button').length"),
               30, what="the backup in the list")
    item = text_of(session, "#backup-list li")
    assert " 1 row " in item and "UTC" not in item, item

    # The question is the page's own; saying no changes nothing.
    click(session, "#backup-list li button")
    wait_until(lambda: shown(session, "#restore-confirm"), 10, what="the restore's question")
    assert text_of(session, "#restore-question").startswith("Put back the books of ")
    session.screenshot("restore-question")
    click(session, "#restore-no")
    wait_until(lambda: not shown(session, "#restore-confirm"), 10, what="the question to close")
    assert kept_folders(session) == []

    click(session, "#backup-list li button")
    wait_until(lambda: shown(session, "#restore-confirm"), 10, what="the restore's question")
    click(session, "#restore-yes")
    done = wait_until(lambda: "are back" in text_of(session, "#backup-reply") and
                      text_of(session, "#backup-reply"), 240, what="the restore's reply")
    assert done.startswith("The books of ") and "UTC" not in done, done
    assert len(kept_folders(session)) == 1
    session.request_close(session.main_window())
    assert program.wait(timeout=60) == 0
