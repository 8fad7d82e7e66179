"""render_document of the real program under a private Xvfb, interleaved in
one run with the converters it is measured against: after each of our
requests the same document goes through wkhtmltopdf, WeasyPrint and headless
Chromium (each a new process, as they are used), so all of them meet the same
load. Prints the times from the page's invoke to its reply for a bill (the
first request of the process, then warm ones) and a 1 MB report, each step's
share of our time (the program's ZENTAVO_DRAWING_TIMES lines), the PDFs'
sizes and fonts, the peak memory (PSS) of our process tree, and the load
average. A request that fails or does not answer within its bound is
reported and ends the run; nothing waits for ever. Passes or fails nothing."""

import argparse
import base64
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "e2e"))
from zvtest import procstat  # noqa: E402
from zvtest import session as sessions  # noqa: E402
from zvtest.server import BASE64_FUNCTION  # noqa: E402

ROWS = "".join(
    f"<tr><td>{i}</td><td>Basmati rice 5 kg, batch {1000 + i}</td><td>{i % 7 + 1}</td>"
    f"<td>{(i * 37) % 900 + 99}.00</td><td>{((i * 37) % 900 + 99) * (i % 7 + 1)}.00</td></tr>"
    for i in range(1, 31))

BILL = """<!doctype html><html><head><meta charset="utf-8"><title>Invoice 12/2024</title><style>
body { margin: 0; padding: 48px; font: 13px sans-serif; color: #222; }
header { background: #1f6feb; color: white; padding: 24px; border-radius: 6px; }
table { width: 100%%; border-collapse: collapse; margin-top: 24px; }
td, th { border-bottom: 1px solid #ddd; padding: 6px; text-align: left; }
th { background: #f0f4fa; } .total { font-weight: bold; font-size: 16px; text-align: right; }
</style></head><body><header><h1>Zentavo Stores</h1><p>Invoice 12/2024 &middot; 14 Dec 2026</p></header>
<table><tr><th>#</th><th>Item</th><th>Qty</th><th>Rate</th><th>Amount</th></tr>%s</table>
<p class="total">Total 1,23,456.00</p></body></html>""" % ROWS


def pages_html(pages, rows_per_page=52):
    """A day book of about that many A4 pages as the program draws them."""
    row = ("<tr><td>{n}</td><td>Ledger entry {n} for the month, sales account</td>"
           "<td>{a}.00</td><td>{b}.00</td></tr>")
    head = ("<!doctype html><html><head><meta charset='utf-8'><title>Report</title><style>"
            "body{font:11px sans-serif;margin:32px} td{border-bottom:1px solid #eee;padding:2px}"
            "</style></head><body><h1>Day book</h1><table>")
    rows = "".join(row.format(n=n, a=(n * 13) % 1000, b=(n * 29) % 1000)
                   for n in range(1, max(1, pages * rows_per_page - 8) + 1))
    return head + rows + "</table></body></html>"


def report_html(size):
    row = ("<tr><td>{n}</td><td>Ledger entry {n} for the month, sales account</td>"
           "<td>{a}.00</td><td>{b}.00</td></tr>")
    parts, n = [], 0
    head = ("<!doctype html><html><head><meta charset='utf-8'><title>Report</title><style>"
            "body{font:11px sans-serif;margin:32px} td{border-bottom:1px solid #eee;padding:2px}"
            "</style></head><body><h1>Day book</h1><table>")
    total = len(head)
    while total < size:
        n += 1
        text = row.format(n=n, a=(n * 13) % 1000, b=(n * 29) % 1000)
        parts.append(text)
        total += len(text)
    return head + "".join(parts) + "</table></body></html>"


# The page: each planned request in turn, its reply (or failure) reported,
# then the same document through the peers before the next request.
PAGE = """<!doctype html><meta charset="utf-8"><title>bench</title><script>
const documents = %s, plan = %s, bound = %d;
""" + BASE64_FUNCTION + """const draw = async html => {
  const t0 = performance.now();
  let timer;
  const late = new Promise((_, refuse) => {
    timer = setTimeout(() => refuse("no reply within " + bound / 1000 + " s"), bound);
  });
  try {
    const pdf = await Promise.race([
      window.zentavo.invoke("render_document", {html, action: "pdf"}), late]);
    return {ms: performance.now() - t0, pdf};
  } catch (error) {
    return {ms: performance.now() - t0, error: String(error)};
  } finally {
    clearTimeout(timer);
  }
};
(async () => {
  await fetch('/start');
  for (const [i, [name, round]] of plan.entries()) {
    const result = await draw(documents[name]);
    await fetch('/report', {method: 'POST', body: JSON.stringify({
      i, name, round, ms: result.ms, error: result.error,
      pdf: round === 1 && result.pdf ? b64(result.pdf) : undefined})});
    if (result.error) return;
    await fetch('/peers?' + new URLSearchParams({name, round}));
  }
})();
</script>"""

STEP_LINE = re.compile(r"^drawing (\d+): (.*)$")


def steps_of(line):
    """{step: ms} of one ZENTAVO_DRAWING_TIMES line."""
    steps = {}
    for part in STEP_LINE.match(line).group(2).split(", "):
        name, value, _ = part.rsplit(" ", 2)
        steps[name] = float(value)
    return steps


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class PeakMemory:
    """Samples the PSS of a process tree every 50 ms until stopped."""

    def __init__(self, pid):
        self.pid, self.samples, self.stopping = pid, [], threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopping.is_set():
            family = [self.pid] + procstat.descendants(self.pid)
            self.samples.append((time.monotonic(), sum(pss_kib(p) for p in family)))
            self.stopping.wait(0.05)

    def stop(self):
        self.stopping.set()
        self.thread.join()

    def peak_mib(self, start=0.0, end=float("inf")):
        inside = [kib for at, kib in self.samples if start <= at <= end]
        return max(inside, default=0) / 1024


def embedded_programs(path):
    """How many distinct font programs the PDF embeds: the objects that font
    descriptors name as /FontFile, /FontFile2 or /FontFile3, also where the
    descriptors sit in compressed object streams."""
    data = open(path, "rb").read()
    texts = [data]
    for match in re.finditer(rb"stream\r?\n", data):
        try:
            texts.append(zlib.decompressobj().decompress(data[match.end():match.end() + 4_000_000]))
        except zlib.error:
            pass
    found = set()
    for text in texts:
        found.update(re.findall(rb"/FontFile[23]?\s+(\d+)\s+\d+\s+R", text))
    return len(found)


def pdf_facts(path):
    info = subprocess.run(["pdfinfo", path], capture_output=True, text=True).stdout
    pages = next((line.split()[-1] for line in info.splitlines() if line.startswith("Pages:")), "?")
    fonts = subprocess.run(["pdffonts", path], capture_output=True, text=True).stdout
    dicts = len(fonts.splitlines()[2:])
    return {"bytes": os.path.getsize(path), "pages": pages, "font dicts": dicts,
            "font programs": embedded_programs(path)}


def chromium_program():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        found = shutil.which(name)
        if found:
            return found
    return None


def peer_commands(work):
    """name -> function(html file, pdf file) giving the command line."""
    peers = {}
    if shutil.which("wkhtmltopdf"):
        # Debian's build (Qt without its patches) has no zoom and no way to
        # turn its shrinking off: a paper of A4's shape, as much smaller as
        # it shrinks, makes it draw the web view's pages, the same count.
        peers["wkhtmltopdf"] = lambda html, pdf: [
            "wkhtmltopdf", "-q", *(WKHTMLTOPDF_PAPER or ["--page-size", "A4"]),
            "-B", "0", "-T", "0", "-L", "0", "-R", "0", html, pdf]
    if shutil.which("weasyprint"):
        peers["weasyprint"] = lambda html, pdf: ["weasyprint", "-q", html, pdf]
    chromium = chromium_program()
    if chromium:
        def chromium_args(html, pdf):
            args = [chromium, "--headless", "--disable-gpu", "--no-first-run",
                    "--no-pdf-header-footer", f"--user-data-dir={os.path.join(work, 'profile')}",
                    f"--print-to-pdf={pdf}", "file://" + html]
            if os.geteuid() == 0:
                args.insert(1, "--no-sandbox")
            return args
        peers["chromium"] = chromium_args
    return peers


# Set by --wkhtmltopdf-scale (default: A4, and its own shrinking).
WKHTMLTOPDF_PAPER = []


def median(values):
    return statistics.median(values) if values else float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--warm-runs", type=int, default=10)
    parser.add_argument("--report-runs", type=int, default=3)
    parser.add_argument("--peers", default="wkhtmltopdf,weasyprint,chromium",
                        help="comma-separated; empty for none")
    parser.add_argument("--pages", default="",
                        help="comma-separated page counts (1,10,50,100,250): day books of about "
                             "that many pages, --report-runs each, beside the peers")
    parser.add_argument("--wkhtmltopdf-scale", type=float, default=0,
                        help="wkhtmltopdf draws on A4 times this (0.757 gives the web view's "
                             "pages); 0 for A4")
    parser.add_argument("--bound", type=int, default=60, help="seconds one request may take")
    parser.add_argument("--peer-bound", type=int, default=240,
                        help="seconds one peer's run may take")
    args = parser.parse_args()
    sessions.PROGRAM = args.program
    if args.wkhtmltopdf_scale:
        WKHTMLTOPDF_PAPER[:] = ["--page-width", f"{210 * args.wkhtmltopdf_scale:.1f}mm",
                                "--page-height", f"{297 * args.wkhtmltopdf_scale:.1f}mm"]
    documents = {"bill": BILL, "report": report_html(1_000_000)}
    plan = [["bill", r] for r in range(args.warm_runs + 1)]
    plan += [["report", r] for r in range(1, args.report_runs + 1)]
    sizes = [int(p) for p in args.pages.split(",") if p]
    for pages in sizes:
        documents[f"pages-{pages}"] = pages_html(pages)
    # The sizes take turns, so that each meets the same load.
    plan += [[f"pages-{pages}", r] for r in range(1, args.report_runs + 1) for pages in sizes]
    document_names = list(documents)
    work = tempfile.mkdtemp(prefix="zv-docrender-bench-")
    wanted = [p for p in args.peers.split(",") if p]
    peers = {k: v for k, v in peer_commands(work).items() if k in wanted}
    missing = [p for p in wanted if p not in peers]
    html_files = {}
    for name, html in documents.items():
        html_files[name] = os.path.join(work, name + ".html")
        with open(html_files[name], "w") as out:
            out.write(html)
    peer_times = {p: {name: [] for name in document_names} for p in peers}
    peer_pdfs = {}
    failures, peer_failures, given_up = [], [], set()
    load_before = os.getloadavg()

    with sessions.Session("docrender-bench") as session:
        def run_peers(handler):
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(handler.path).query)
            name, round_ = query["name"][0], int(query["round"][0])
            for peer, command in peers.items():
                if (peer, name) in given_up:
                    continue
                pdf = os.path.join(work, f"{name}-{peer}-{round_}.pdf")
                start = time.monotonic()
                try:
                    done = subprocess.run(command(html_files[name], pdf), timeout=args.peer_bound,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                          env=dict(os.environ, DISPLAY=session.display))
                    ok = done.returncode == 0 and os.path.exists(pdf)
                except subprocess.TimeoutExpired:
                    ok = False
                elapsed = (time.monotonic() - start) * 1000
                if not ok:
                    # Not tried again on this document: the run goes on without it.
                    given_up.add((peer, name))
                    peer_failures.append(f"{peer} gave no PDF of the {name} within "
                                         f"{args.peer_bound} s; left out for it")
                elif round_ >= 1:
                    peer_times[peer][name].append(elapsed)
                    peer_pdfs[(peer, name)] = pdf
            return ""

        server = session.server()
        server.route("/start", "")
        server.route("/peers", run_peers)
        server.route("/bench/", PAGE % (json.dumps(documents).replace("</", "<\\/"),
                                        json.dumps(plan), args.bound * 1000))
        extra = {"ZENTAVO_URL": server.url("/bench/"), "ZENTAVO_DRAWING_TIMES": "1"}
        if os.environ.get("ZV_BENCH_NO_SANDBOX") == "1":
            extra["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
        program = session.launch(env=extra)
        memory = PeakMemory(program.pid)
        results = []
        # Each reply within its bound plus the peers' time before it.
        for i in range(len(plan)):
            deadline = time.monotonic() + args.bound + 10 + args.peer_bound * len(peers)
            report = None
            while report is None:
                if not program.running():
                    failures.append(f"the program ended (status {program.process.poll()})")
                    break
                with server._lock:
                    report = next((r for r in server.reports if r.get("i") == i), None)
                    if report is None:
                        server._lock.wait(1)
                if report is None and time.monotonic() > deadline:
                    failures.append(f"request {i} ({plan[i][0]}) had no reply in time")
                    break
            if report is None:
                break
            results.append(report)
            if report.get("error"):
                failures.append(f"request {i} ({plan[i][0]}): {report['error']}")
                break
        end = time.monotonic()
        memory.stop()
        start_hits = server.hits("/start")
        peak = memory.peak_mib(start_hits[0], end) if start_hits else 0
        idle = memory.peak_mib(0, start_hits[0]) if start_hits else 0
        lines = [line for line in program.stderr().splitlines() if STEP_LINE.match(line)]

    load_after = os.getloadavg()
    try:
        print(f"load average: {load_before[0]:.2f} at the start, {load_after[0]:.2f} at the end "
              f"({os.cpu_count()} processors)")
        for failure in failures:
            print("FAILED: " + failure)
        for failure in peer_failures:
            print("peer: " + failure)
        if missing:
            print("not installed, not compared: " + ", ".join(missing))
        ours = {"first": [], **{name: [] for name in document_names}}
        steps = {name: [] for name in document_names}
        for report, line in zip(results, lines + [None] * len(results)):
            if report.get("error"):
                continue
            kind = "first" if report["name"] == "bill" and report["round"] == 0 else report["name"]
            ours[kind].append(report["ms"])
            if line is not None and kind != "first":
                steps[kind].append(steps_of(line))
            if report.get("pdf") and not os.path.exists(
                    os.path.join(work, f"{report['name']}-zentavo.pdf")):
                path = os.path.join(work, f"{report['name']}-zentavo.pdf")
                with open(path, "wb") as out:
                    out.write(base64.b64decode(report["pdf"]))
        if ours["first"]:
            print(f"bill, first request of the process: {ours['first'][0]:.0f} ms")
        labels = [("bill", "bill, warm"), ("report", "1 MB report")]
        labels += [(f"pages-{p}", f"day book of ~{p} pages") for p in sizes]
        for name, label in labels:
            if not ours[name]:
                continue
            row = (f"{label}: Zentavo median {median(ours[name]):.0f} ms over {len(ours[name])} "
                   f"(min {min(ours[name]):.0f}, max {max(ours[name]):.0f})")
            for peer in peers:
                if peer_times[peer][name]:
                    theirs = median(peer_times[peer][name])
                    row += f"; {peer} {theirs:.0f} ms ({median(ours[name]) / theirs:.2f} x)"
            print(row)
            if steps[name]:
                names = list(steps[name][0])
                totals = [s.get("total", 0) for s in steps[name]]
                shares = ", ".join(
                    f"{n} {median([s.get(n, 0) for s in steps[name]]):.1f} ms "
                    f"({100 * median([s.get(n, 0) for s in steps[name]]) / median(totals):.0f}%)"
                    for n in names if n != "total")
                print(f"  steps inside the program (medians, share of {median(totals):.0f} ms): "
                      f"{shares}")
        for name in document_names:
            ours_pdf = os.path.join(work, f"{name}-zentavo.pdf")
            if not os.path.exists(ours_pdf):
                continue
            facts = pdf_facts(ours_pdf)
            row = (f"{name} PDF: Zentavo {facts['bytes']} bytes, {facts['pages']} pages, "
                   f"{facts['font programs']} font programs in {facts['font dicts']} font dicts")
            for peer in peers:
                if (peer, name) in peer_pdfs:
                    theirs = pdf_facts(peer_pdfs[(peer, name)])
                    row += (f"; {peer} {theirs['bytes']} bytes ({facts['bytes'] / theirs['bytes']:.2f} x),"
                            f" {theirs['pages']} pages, {theirs['font programs']} font programs")
            print(row)
        print(f"peak PSS of the program's process tree while drawing: {peak:.0f} MiB "
              f"(before the first request: {idle:.0f} MiB)")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
