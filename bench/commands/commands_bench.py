"""Command round trips of the real program under a private Xvfb: the time
from a page's invoke("desktop_mode") to its reply (median and 99th
percentile over many calls), the time to pass a 12 MiB text argument to a
background command and get its 12 MiB reply, and what such a call costs the
program's own process in memory: the peak growth of its resident size during
the call and the growth left a moment after it. Timings are taken in the page
(performance.now) and reported to a loopback server. Prints figures; passes
or fails nothing."""

import argparse
import os
import statistics
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "e2e"))
from zvtest import session as sessions  # noqa: E402
from zvtest.procstat import reset_peak, settle, status_kib  # noqa: E402
from zvtest.server import Response  # noqa: E402

MIB = 1024 * 1024
ARGUMENT = 12 * MIB

PAGE = """<!doctype html><meta charset="utf-8"><title>bench</title><script>
(async () => {
  const calls = %d, bigRuns = %d, memoryRuns = %d;
  const report = (out) => fetch('/report', {method: 'POST', body: JSON.stringify(out)});
  for (let i = 0; i < 20; i++) await window.zentavo.invoke("desktop_mode");  // warm up
  const small = [];
  const start = performance.now();
  for (let i = 0; i < calls; i++) {
    const t0 = performance.now();
    await window.zentavo.invoke("desktop_mode");
    small.push(performance.now() - t0);
  }
  const total = performance.now() - start;
  // The peer of the round trip: a small fetch() POST to the loopback server,
  // answered at once with a short JSON reply, in blocks that alternate with
  // blocks of desktop_mode calls, so both meet the same load. The page's
  // clock is too coarse for one call; a block's time over its calls is not.
  const blockCalls = 50, blocks = Math.max(1, Math.floor(calls / blockCalls));
  const smallBlocks = [], fetchBlocks = [];
  for (let b = 0; b < blocks; b++) {
    let t0 = performance.now();
    for (let i = 0; i < blockCalls; i++) await window.zentavo.invoke("desktop_mode");
    smallBlocks.push((performance.now() - t0) / blockCalls);
    t0 = performance.now();
    for (let i = 0; i < blockCalls; i++) {
      const response = await fetch('/small', {method: 'POST', body: '{}',
                                             headers: {'Content-Type': 'text/plain;charset=UTF-8'}});
      await response.json();
    }
    fetchBlocks.push((performance.now() - t0) / blockCalls);
  }
  // choose_mode runs in the background; a 12 MiB word is no mode, so the
  // reply is its error naming the word (12 MiB back) and nothing restarts.
  const word = "x".repeat(%d);
  const bigCall = async () => {
    try { await window.zentavo.invoke("choose_mode", {mode: word}); } catch (e) {
      if (!String(e).startsWith("unknown mode x")) throw e;
    }
  };
  // For comparison: the same body to a name no command has. The shell reads
  // the body and answers at once; what this costs is the web view's own
  // handling of the request and the reading of the body.
  const unknownCall = async () => {
    try { await window.zentavo.invoke("no_such_command", {mode: word}); } catch (e) {}
  };
  // Memory first, while no large call has run yet: each call waits until
  // the bench has taken its starting figure.
  for (let i = 0; i < memoryRuns; i++) {
    await fetch('/go');
    await (i === 0 ? unknownCall() : bigCall());
    await report({memoryRun: i});
  }
  // The peer: a fetch() POST of the same body to the loopback server, which
  // reads it and answers with a body of the same size, as the command does.
  // The rounds alternate, so both meet the same load.
  const body = JSON.stringify({mode: word});
  const peerCall = async () => {
    const response = await fetch('/echo', {method: 'POST', body,
                                           headers: {'Content-Type': 'text/plain;charset=UTF-8'}});
    if ((await response.text()).length !== body.length) throw "short echo";
  };
  // And the same body to an unknown command: the request's half alone (the
  // reply is a short error), to tell the two halves apart.
  const big = [], peer = [], unknown = [];
  for (let i = 0; i < bigRuns; i++) {
    let t0 = performance.now();
    await bigCall();
    big.push(performance.now() - t0);
    t0 = performance.now();
    await peerCall();
    peer.push(performance.now() - t0);
    t0 = performance.now();
    await unknownCall();
    unknown.push(performance.now() - t0);
  }
  await report({small, big, peer, unknown, total, smallBlocks, fetchBlocks});
})();
</script>"""


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--calls", type=int, default=1000)
    parser.add_argument("--big-runs", type=int, default=5)
    # The first is the unknown-command comparison.
    parser.add_argument("--memory-runs", type=int, default=4)
    args = parser.parse_args()
    sessions.PROGRAM = args.program
    go = threading.Semaphore(0)

    def echo(handler):
        return Response(handler.posted_body, 200, "text/plain; charset=utf-8")

    def small(handler):
        return Response('{"mode":null,"localAvailable":false}', 200, "application/json")

    def gate(handler):
        go.acquire(timeout=600)
        return Response("", 204, "text/plain")

    with sessions.Session("commands-bench") as session:
        server = session.server()
        server.route("/bench/", PAGE % (args.calls, args.big_runs, args.memory_runs, ARGUMENT))
        server.route("/go", gate)
        server.route("/echo", echo)
        server.route("/small", small)
        env = {"ZENTAVO_URL": server.url("/bench/")}
        if os.environ.get("GLIBC_TUNABLES"):
            env["GLIBC_TUNABLES"] = os.environ["GLIBC_TUNABLES"]
        program = session.launch(env=env)
        memory = []
        for run in range(args.memory_runs):
            before = settle(program.pid)
            reset_peak(program.pid)
            go.release()
            server.wait_for_report(lambda r, run=run: r.get("memoryRun") == run, timeout=600)
            peak = status_kib(program.pid, "VmHWM")
            after = settle(program.pid)
            memory.append((before, peak, after))
        report = server.wait_for_report(lambda r: "small" in r, timeout=600)
        final = settle(program.pid)
    small, big, peer = report["small"], report["big"], report["peer"]
    load = os.getloadavg()[0]
    print(f"desktop_mode round trip over {len(small)} calls: "
          f"median {statistics.median(small):.0f} ms, 99th percentile {percentile(small, 99):.0f} ms "
          f"(the page's clock ticks in whole milliseconds); "
          f"mean {report['total'] / len(small):.3f} ms from the total of {report['total']:.0f} ms")
    ours, theirs = report["smallBlocks"], report["fetchBlocks"]
    print(f"desktop_mode round trip in {len(ours)} blocks of 50 calls: median {statistics.median(ours):.3f} ms "
          f"a call; a small fetch() POST to the loopback server in the blocks between: median "
          f"{statistics.median(theirs):.3f} ms a call; ours / fetch "
          f"{statistics.median(ours) / statistics.median(theirs):.2f} x (load average {load:.2f})")
    print(f"12 MiB text to a background command and its reply, {len(big)} runs: "
          f"median {statistics.median(big):.1f} ms (min {min(big):.1f} ms); "
          f"a fetch() POST of the same body to the loopback server, answered with as much, "
          f"in the same rounds: median {statistics.median(peer):.1f} ms "
          f"(min {min(peer):.1f} ms); ours / fetch {statistics.median(big) / statistics.median(peer):.2f} x "
          f"(load average {load:.2f}); the same body to an unknown command (the request "
          f"alone, a short reply): median {statistics.median(report['unknown']):.1f} ms")
    print("memory of the program's own process around one such call "
          "(resident size; the argument is 12 MiB):")
    for index, (before, peak, after) in enumerate(memory):
        what = ("the same body to an unknown command (web view and body read only)"
                if index == 0 else f"call {index}")
        print(f"  {what}: start {before / 1024:.0f} MiB, "
              f"peak growth {(peak - before) / 1024:.1f} MiB "
              f"({(peak - before) * 1024 / ARGUMENT:.1f} times the argument), "
              f"growth after {(after - before) / 1024:.1f} MiB")
    if memory:
        print(f"  after {len(big)} more such calls: {(final - memory[0][0]) / 1024:.1f} MiB "
              "above the first call's start")


if __name__ == "__main__":
    main()
