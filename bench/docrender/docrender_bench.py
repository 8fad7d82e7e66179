"""render_document of the real program under a private Xvfb, beside headless
Chromium printing the same files to PDF in the same run: the time from the
page's invoke to its reply for a bill (the first request of the process and
warm ones) and for a 1 MB report, the PDFs' sizes, the fonts they embed, and
the peak memory (PSS) of each program's process tree while it draws.
Prints figures; passes or fails nothing."""

import argparse
import base64
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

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


PAGE = """<!doctype html><meta charset="utf-8"><title>bench</title><script>
const bill = %s, report = %s, warmRuns = %d, reportRuns = %d;
const draw = async html => {
  const t0 = performance.now();
  const pdf = await window.zentavo.invoke("render_document", {html, action: "pdf"});
  return {ms: performance.now() - t0, bytes: pdf.byteLength, pdf};
};
""" + BASE64_FUNCTION + """(async () => {
  await fetch('/start');
  const first = await draw(bill);
  const warm = [];
  for (let i = 0; i < warmRuns; i++) warm.push(await draw(bill));
  const reports = [];
  for (let i = 0; i < reportRuns; i++) reports.push(await draw(report));
  await fetch('/report', {method: 'POST', body: JSON.stringify({
    first: first.ms, warm: warm.map(w => w.ms), reports: reports.map(r => r.ms),
    billPdf: b64(first.pdf), reportPdf: b64(reports[0].pdf)})});
})();
</script>"""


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


def pdf_facts(path):
    info = subprocess.run(["pdfinfo", path], capture_output=True, text=True).stdout
    pages = next((line.split()[-1] for line in info.splitlines() if line.startswith("Pages:")), "?")
    fonts = subprocess.run(["pdffonts", path], capture_output=True, text=True).stdout
    rows = fonts.splitlines()[2:]
    names = [" ".join(r.split()[:1]) + (" (subset)" if " yes yes " in r else " (embedded whole?)"
                                        if " yes no " in r else "") for r in rows]
    return pages, names


def chromium_program():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        found = shutil.which(name)
        if found:
            return found
    return None


def chromium_print(program, html_file, pdf_file, profile, display):
    args = [program, "--headless", "--disable-gpu", "--no-first-run", "--no-pdf-header-footer",
            f"--user-data-dir={profile}", f"--print-to-pdf={pdf_file}", "file://" + html_file]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")
    start = time.monotonic()
    process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env=dict(os.environ, DISPLAY=display))
    memory = PeakMemory(process.pid)
    process.wait(timeout=120)
    elapsed = (time.monotonic() - start) * 1000
    memory.stop()
    return elapsed, memory.peak_mib()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--warm-runs", type=int, default=15)
    parser.add_argument("--report-runs", type=int, default=3)
    parser.add_argument("--chromium-runs", type=int, default=3)
    args = parser.parse_args()
    sessions.PROGRAM = args.program
    report = report_html(1_000_000)
    work = tempfile.mkdtemp(prefix="zv-docrender-bench-")
    try:
        with sessions.Session("docrender-bench") as session:
            server = session.server()
            server.route("/start", "")
            server.route("/bench/", PAGE % (json.dumps(BILL).replace("</", "<\\/"),
                                            json.dumps(report).replace("</", "<\\/"),
                                            args.warm_runs, args.report_runs))
            extra = {"ZENTAVO_URL": server.url("/bench/"), "ZENTAVO_DRAWING_TIMES": "1"}
            if os.environ.get("ZV_BENCH_NO_SANDBOX") == "1":
                extra["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
            program = session.launch(env=extra)
            memory = PeakMemory(program.pid)
            result = server.wait_for_report(lambda r: "first" in r, timeout=900)
            end = time.monotonic()
            memory.stop()
            print("\n".join(l for l in program.stderr().splitlines() if l.startswith(("drawing ", "DEBUG"))))
            start = server.hits("/start")[0]
            peak = memory.peak_mib(start, end)
            idle = memory.peak_mib(0, start)

            ours = {}
            for key in ("billPdf", "reportPdf"):
                path = os.path.join(work, key + ".pdf")
                with open(path, "wb") as out:
                    out.write(base64.b64decode(result[key]))
                ours[key] = path

            chromium = chromium_program()
            theirs = {}
            if chromium:
                for key, html in (("bill", BILL), ("report", report)):
                    html_file = os.path.join(work, key + ".html")
                    with open(html_file, "w") as out:
                        out.write(html)
                    runs = [chromium_print(chromium, html_file, os.path.join(work, key + "-c.pdf"),
                                           os.path.join(work, "profile"), session.display)
                            for _ in range(args.chromium_runs)]
                    theirs[key] = runs

        print(f"bill ({len(BILL)} bytes of HTML): first request {result['first']:.0f} ms, "
              f"warm median {statistics.median(result['warm']):.0f} ms over {len(result['warm'])} "
              f"(min {min(result['warm']):.0f}, max {max(result['warm']):.0f})")
        print(f"report ({len(report)} bytes of HTML): median {statistics.median(result['reports']):.0f} ms "
              f"over {len(result['reports'])}")
        for key, label in (("billPdf", "bill"), ("reportPdf", "report")):
            pages, fonts = pdf_facts(ours[key])
            print(f"{label} PDF: {os.path.getsize(ours[key])} bytes, {pages} pages, fonts: {', '.join(fonts)}")
        print(f"peak PSS of the program's process tree while drawing: {peak:.0f} MiB "
              f"(before the first request: {idle:.0f} MiB)")
        if not theirs:
            print("headless Chromium: not installed, no comparison")
            return
        for key, label in (("bill", "bill"), ("report", "report")):
            times = [ms for ms, _ in theirs[key]]
            pdf = os.path.join(work, key + "-c.pdf")
            pages, fonts = pdf_facts(pdf)
            mine = os.path.getsize(ours[key + "Pdf"])
            print(f"chromium --headless --print-to-pdf, {label}: median {statistics.median(times):.0f} ms "
                  f"per run (a new process each), {os.path.getsize(pdf)} bytes, {pages} pages, "
                  f"peak PSS {max(m for _, m in theirs[key]):.0f} MiB, fonts: {', '.join(fonts)}; "
                  f"our PDF is {mine / os.path.getsize(pdf):.2f} times its size")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
