"""Backups under the real window: a backup made from the engine's page, the
books' database damaged, the start page's offer of that backup, the restore
done from the page, and the books back."""

import os
import shutil

from zvtest.session import wait_until
from test_local_runtime import _books, _start_local, _local_folder
from test_startup import _runtime_processes

CALL = ("window.__zvBackup = undefined; window.zentavo.invoke({name!r}, {args})"
        ".then(v => window.__zvBackup = {{value: v}}, e => window.__zvBackup = {{error: String(e)}}); true")


def _invoke(session, name, args="{}", timeout=120):
    session.evaluate(CALL.format(name=name, args=args))
    return wait_until(lambda: session.evaluate("window.__zvBackup"), timeout, interval=0.3,
                      what=name + "'s reply")


def test_a_damaged_database_is_restored_from_the_start_page(session):
    program = _start_local(session)
    assert "this is start number 1." in _books(session)
    made = _invoke(session, "backup_now")
    assert "value" in made, made
    entry = made["value"]
    assert entry["rows"] >= 1
    status = _invoke(session, "backup_status")["value"]
    assert status["lastGood"]["file"] == entry["file"]
    assert status["offerRestore"] is None  # the books run: nothing to offer
    backups = os.path.join(session.data_home, "com.velmorant.zentavo", "backups")
    assert sorted(os.listdir(backups)) == [entry["file"], entry["file"] + ".json"]
    session.request_close(session.main_window())
    assert program.wait(timeout=60) == 0

    # The database loses its system tables: it can no longer start.
    shutil.rmtree(os.path.join(_local_folder(session), "database", "mysql"))
    first = _start_local_failing(session)
    text = session.evaluate("document.getElementById('m').textContent")
    assert "database" in text
    offer = wait_until(lambda: session.evaluate(
        "document.body.classList.contains('offer') && document.getElementById('b').textContent"),
        30, what="the restore offer")
    # In the computer's own clock, in words.
    assert offer.startswith("Restore the books from the backup of ") and "UTC" not in offer, offer
    session.screenshot("restore-offer")
    session.evaluate("document.getElementById('b').click(); true")
    # The restore starts the program again on the restored books.
    assert first.wait(timeout=180) == 0
    session.wait_for_page(lambda u: u.startswith("http://127.0.0.1:"), timeout=120,
                          what="the restored books' engine")
    assert "this is start number 2." in _books(session)
    kept = [n for n in os.listdir(_local_folder(session)) if n.startswith("database.before-restore-")]
    assert len(kept) == 1
    assert not os.path.exists(os.path.join(_local_folder(session), kept[0], "mysql"))
    session.request_close(session.main_window())
    wait_until(lambda: not _runtime_processes(session.root), 60, what="the runtime to stop")


def _start_local_failing(session):
    stage = os.path.dirname(os.path.abspath(os.environ["ZV_E2E_PROGRAM"]))
    program = session.launch(os.path.join(stage, "zentavo"))
    wait_until(lambda: session.evaluate("document.body.classList.contains('failed')"), 90,
               what="the start page's failure")
    return program


def test_a_restore_while_the_books_run_puts_them_back_on_the_same_address(session):
    program = _start_local(session)
    assert "this is start number 1." in _books(session)
    address = session.page_url()
    made = _invoke(session, "backup_now")["value"]
    session.request_close(session.main_window())
    assert program.wait(timeout=60) == 0
    # A second start adds its row: the books are now one start ahead of the backup.
    program = _start_local(session)
    assert "this is start number 2." in _books(session)
    address = session.page_url()
    refused = _invoke(session, "restore_backup", '{file: "/etc/passwd"}')
    assert refused == {"error": "That is not one of Zentavo's backups."}
    restored = _invoke(session, "restore_backup", "{file: %r}" % made["file"], timeout=240)
    assert restored.get("value", {}).get("file") == made["file"], restored
    # The engine answers again on the same address, on the restored books:
    # its start there is the backup's one plus this one.
    session.evaluate("location.reload(); true")
    session.wait_for_page(lambda u: u == address, timeout=60, what="the engine's page again")
    assert "this is start number 2." in _books(session)
    status = _invoke(session, "backup_status")["value"]
    assert status["working"] is None and status["problem"] is None, status
    kept = [n for n in os.listdir(_local_folder(session)) if n.startswith("database.before-restore-")]
    assert len(kept) == 1
    session.request_close(session.main_window())
    assert program.wait(timeout=60) == 0


def _answer_the_restore_question(session, key):
    main = session.main_window()
    wait_until(lambda: len(session.windows()) >= 2, 60, what="the question about the backup")
    dialog = [w for w in session.windows() if w != main][0]
    session.screenshot("restore-question", window=dialog)
    session.xdotool("windowfocus", "--sync", str(dialog))
    session.xdotool("key", key)


def test_a_backup_not_made_here_is_put_back_only_when_the_owner_says_yes(session):
    import json
    import threading
    program = _start_local(session)
    made = _invoke(session, "backup_now")["value"]
    backups = os.path.join(session.data_home, "com.velmorant.zentavo", "backups")
    # The same file as if copied from another computer: its manifest without
    # this installation's code.
    manifest_path = os.path.join(backups, made["file"] + ".json")
    manifest = json.load(open(manifest_path))
    del manifest["signature"]
    json.dump(manifest, open(manifest_path, "w"))
    status = _invoke(session, "backup_status")["value"]
    assert status["backups"][0]["madeHere"] is False
    assert status["lastGood"] is None
    assert any("is not made by this Zentavo" in n for n in status["notices"]), status

    # The owner says no (Escape): nothing happens.
    answering = threading.Thread(target=_answer_the_restore_question, args=(session, "Escape"))
    answering.start()
    refused = _invoke(session, "restore_backup", "{file: %r}" % made["file"], timeout=120)
    answering.join()
    assert refused == {"error": "The backup " + made["file"] +
                       " was not made by this Zentavo, and it was not put back."}, refused
    # The owner says yes (the dialog's default): it goes back under the same rules.
    answering = threading.Thread(target=_answer_the_restore_question, args=(session, "Return"))
    answering.start()
    restored = _invoke(session, "restore_backup", "{file: %r}" % made["file"], timeout=240)
    answering.join()
    assert restored.get("value", {}).get("file") == made["file"], restored
    session.request_close(session.main_window())
    assert program.wait(timeout=60) == 0
