"""The download rule: PDFs land in the document folder (the user's own
"Zentavo-{uid}" in the temporary folder), replace an older file and open;
other files are shown in their folder; a failed download opens nothing."""

import os
import time
import urllib.parse

from zvtest.server import Response, report_script


def attachment(name, body, content_type, declared_length=None):
    quoted = urllib.parse.quote(name)
    return Response(body, content_type=content_type, declared_length=declared_length,
                    headers={"Content-Disposition":
                             f"attachment; filename=\"{name}\"; filename*=UTF-8''{quoted}"})


def start(session, files):
    server = session.server()
    links = "".join(f'<a id="{key}" href="/dl/{key}">{key}</a>' for key in files)
    for key, response in files.items():
        server.route(f"/dl/{key}", response)
    server.route("/app/", "<!doctype html><title>Shop</title>" + links +
                 report_script("{page: location.href}"))
    session.launch(env={"ZENTAVO_URL": server.url("/app/")})
    server.wait_for_report(lambda r: r.get("page") == server.url("/app/"))
    # The page's report can come before the inspector has moved to its
    # document (the new page's process commits first).
    session.wait_for_page(lambda url: url == server.url("/app/"))
    return server


def click(session, key):
    session.evaluate(f"document.getElementById({key!r}).click(); true")


def test_pdf_lands_in_the_document_folder_replacing_an_older_one_and_opens(session):
    documents = os.path.join(session.tmp, f"Zentavo-{os.geteuid()}")
    os.makedirs(documents, mode=0o700)
    target = os.path.join(documents, "Invoice 12.PDF")
    with open(target, "w") as old:
        old.write("an older bill")
    pdf = b"%PDF-1.4\n% Invoice 12\n%%EOF\n"
    server = start(session, {"invoice": attachment("Invoice 12.PDF", pdf, "application/pdf")})
    click(session, "invoice")
    session.wait_for_opened(lambda a: a == target)
    assert open(target, "rb").read() == pdf
    assert sorted(os.listdir(documents)) == ["Invoice 12.PDF"]
    # The page stayed.
    assert session.page_url() == server.url("/app/")


def test_other_file_is_shown_in_its_folder(session):
    start(session, {"export": attachment("stock.csv", "item,qty\nrice,12\n", "text/csv")})
    click(session, "export")
    downloads = os.path.join(session.home, "Downloads")
    saved = os.path.join(downloads, "stock.csv")
    # No file manager service here (no session bus): the folder is opened.
    session.wait_for_opened(lambda a: a == downloads)
    assert open(saved).read() == "item,qty\nrice,12\n"
    assert not os.path.exists(os.path.join(session.tmp, f"Zentavo-{os.geteuid()}", "stock.csv"))


def test_failed_download_opens_nothing(session):
    files = {
        # The server promises more bytes than it sends: both transfers fail.
        "broken_pdf": attachment("broken.pdf", b"%PDF-1.4\n", "application/pdf",
                                 declared_length=100000),
        "broken_csv": attachment("broken.csv", "a,b\n", "text/csv", declared_length=100000),
        "good": attachment("good.pdf", b"%PDF-1.4\n%%EOF\n", "application/pdf"),
    }
    start(session, files)
    click(session, "broken_pdf")
    click(session, "broken_csv")
    click(session, "good")
    good = os.path.join(session.tmp, f"Zentavo-{os.geteuid()}", "good.pdf")
    session.wait_for_opened(lambda a: a == good)
    time.sleep(2)
    assert session.opened() == [good]


def test_pdf_is_kept_out_of_a_document_folder_that_is_not_private(session):
    # Another user's trap: the folder's name is a link to where they read.
    elsewhere = os.path.join(session.root, "elsewhere")
    os.makedirs(elsewhere)
    os.symlink(elsewhere, os.path.join(session.tmp, f"Zentavo-{os.geteuid()}"))
    start(session, {"bill": attachment("bill.pdf", b"%PDF-1.4\n%%EOF\n", "application/pdf")})
    click(session, "bill")
    # The bill goes to a private folder of the user's own instead (the
    # documents folder's fallback, or the downloads folder), never the trap.
    opened = session.wait_for_opened(lambda a: a.endswith("/bill.pdf"))
    assert not any(os.path.realpath(a).startswith(os.path.realpath(elsewhere)) for a in opened)
    assert all(os.path.isfile(a) for a in opened)
    assert os.listdir(elsewhere) == []
