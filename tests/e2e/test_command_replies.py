"""Raw-bytes replies and progress channels through the real bridge, IPC
scheme and web view (a fixture program adds two commands that use them)."""

import os

from zvtest.session import wait_until

FIXTURE = os.environ.get("ZV_E2E_COMMANDS_FIXTURE", "")

PAGE = """<!doctype html><meta charset="utf-8"><title>replies</title><script>
(async () => {
  const out = {};
  const buffer = await window.zentavo.invoke("bytes", {length: 70000});
  const view = new Uint8Array(buffer);
  out.isArrayBuffer = buffer instanceof ArrayBuffer;
  out.length = view.length;
  out.pattern = view.every((b, i) => b === i %% 256);
  const empty = await window.zentavo.invoke("bytes", {length: 0});
  out.emptyLength = empty.byteLength;

  const channel = new window.zentavo.Channel();
  const seen = [];
  channel.onmessage = (m) => seen.push(m.n);
  out.reply = await window.zentavo.invoke("burst", {onEvent: channel, count: %d});
  const deadline = Date.now() + 20000;
  while (seen.length < %d && Date.now() < deadline) await new Promise(r => setTimeout(r, 20));
  out.count = seen.length;
  out.inOrder = seen.every((n, i) => n === i);
  await fetch('/report', {method: 'POST', body: JSON.stringify(out)});
})();
</script>"""


def test_raw_bytes_and_a_burst_on_a_channel(session):
    burst = 2000
    server = session.server()
    server.route("/replies/", PAGE % (burst, burst))
    session.launch(FIXTURE, env={"ZV_FIXTURE_URL": server.url("/replies/")})
    report = server.wait_for_report(lambda r: "inOrder" in r, timeout=60)
    assert report["isArrayBuffer"] is True
    assert report["length"] == 70000 and report["pattern"] is True
    assert report["emptyLength"] == 0
    assert report["reply"] == burst
    assert report["count"] == burst
    assert report["inOrder"] is True


def test_channel_messages_after_navigation_are_dropped(session):
    # The page starts a long burst and leaves at once; the next page of the
    # same window must see none of the earlier page's messages.
    server = session.server()
    server.route("/first/", """<!doctype html><title>first</title><script>
      const channel = new window.zentavo.Channel();
      channel.onmessage = () => {};
      window.zentavo.invoke("burst", {onEvent: channel, count: 50000}).catch(() => {});
      setTimeout(() => { location.href = '/second/'; }, 10);
    </script>""")
    # A channel of the second page must not receive the first page's messages,
    # even though both pages made their first channel.
    server.route("/second/", """<!doctype html><title>second</title><script>
      const channel = new window.zentavo.Channel();
      let received = 0;
      channel.onmessage = () => { received++; };
      setTimeout(() => fetch('/report', {method: 'POST', body: JSON.stringify({
        second: true, received, bridge: typeof window.zentavo.invoke})}), 1500);
    </script>""")
    session.launch(FIXTURE, env={"ZV_FIXTURE_URL": server.url("/first/")})
    report = server.wait_for_report(lambda r: r.get("second"), timeout=60)
    assert report["bridge"] == "function"
    assert report["received"] == 0
    # The window is still responsive and on the second page.
    wait_until(lambda: session.page_url().endswith("/second/"), 20, what="the second page")


def test_a_throwing_handler_does_not_lose_later_messages(session):
    # Messages that arrive together reach the page in one script; a handler
    # that throws on some of them must still see every one, in order.
    count = 5000
    server = session.server()
    server.route("/throws/", """<!doctype html><title>throws</title><script>
      const seen = [];
      const errors = [];
      window.addEventListener("error", (e) => errors.push(e.message));
      const channel = new window.zentavo.Channel();
      channel.onmessage = (m) => { seen.push(m.n); if (m.n %% 2) throw new Error("odd " + m.n); };
      window.zentavo.invoke("burst", {onEvent: channel, count: %d}).then(async () => {
        const deadline = Date.now() + 20000;
        while (seen.length < %d && Date.now() < deadline) await new Promise(r => setTimeout(r, 20));
        await new Promise(r => setTimeout(r, 200));
        fetch('/report', {method: 'POST', body: JSON.stringify({
          done: true, count: seen.length, inOrder: seen.every((n, i) => n === i),
          errors: errors.length})});
      });
    </script>""" % (count, count))
    session.launch(FIXTURE, env={"ZV_FIXTURE_URL": server.url("/throws/")})
    report = server.wait_for_report(lambda r: r.get("done"), timeout=60)
    assert report["count"] == count
    assert report["inOrder"] is True
    assert report["errors"] == count // 2


def test_a_channel_is_let_go_once_its_calls_have_ended(session):
    # The bridge holds a channel only while the shell may still send on it:
    # once its call has ended, the channel and whatever its handler keeps are
    # the page's alone (a page that imports again and again must not keep
    # every earlier import's events). A channel passed to two calls at once
    # gets both calls' messages, and one passed again after its calls ended
    # is held again.
    finished = 20
    server = session.server()
    server.route("/channels/", """<!doctype html><title>channels</title><script>
      window.__collected = 0;
      const registry = new FinalizationRegistry(() => { window.__collected++; });
      const burst = (channel, count) => window.zentavo.invoke("burst", {onEvent: channel, count});
      const until = async (done) => {
        const deadline = Date.now() + 20000;
        while (!done() && Date.now() < deadline) await new Promise(r => setTimeout(r, 20));
      };
      (async () => {
        for (let i = 0; i < %d; i++) {
          await (async () => {
            const channel = new window.zentavo.Channel();
            const kept = [];
            channel.onmessage = (m) => kept.push(m);
            registry.register(channel, i);
            await burst(channel, 100);
            await until(() => kept.length === 100);
          })();
        }
        const shared = new window.zentavo.Channel();
        let received = 0;
        shared.onmessage = () => { received++; };
        await Promise.all([burst(shared, 500), burst(shared, 500)]);
        await until(() => received === 1000);
        const both = received;
        await burst(shared, 300);
        await until(() => received === 1300);
        fetch('/report', {method: 'POST', body: JSON.stringify({both, again: received - both})});
      })();
    </script>""" % finished)
    session.launch(FIXTURE, env={"ZV_FIXTURE_URL": server.url("/channels/")})
    report = server.wait_for_report(lambda r: "both" in r, timeout=60)
    assert report == {"both": 1000, "again": 300}

    # The script engine scans its stack conservatively, so a stray copy of a
    # pointer may keep one channel or another alive; most must go.
    def collected():
        session.collect_garbage()
        return session.evaluate("window.__collected") >= finished // 2
    wait_until(collected, 30, interval=0.5, what="the finished calls' channels to be collected")


def test_closing_the_window_with_calls_in_flight(session):
    # Calls still running on workers when the window closes: their replies
    # are answered or dropped at exit, each request let go exactly once.
    server = session.server()
    server.route("/busy/", """<!doctype html><title>busy</title><script>
      for (let i = 0; i < 8; i++)
        window.zentavo.invoke("wait", {ms: 300 * i}).catch(() => {});
      fetch('/report', {method: 'POST', body: JSON.stringify({busy: true})});
    </script>""")
    program = session.launch(FIXTURE, env={"ZV_FIXTURE_URL": server.url("/busy/")})
    server.wait_for_report(lambda r: r.get("busy"), timeout=30)
    session.request_close(session.main_window())
    assert program.wait(timeout=30) == 0
    errors = program.stderr()
    assert "CRITICAL" not in errors and "double free" not in errors, errors


TEXTS_PAGE = """<!doctype html><meta charset="utf-8"><title>texts</title><script>
(async () => {
  const lines = %s;
  const channel = new window.zentavo.Channel();
  const seen = [];
  channel.onmessage = (m) => seen.push(m);
  let reply;
  try {
    reply = await window.zentavo.invoke("texts", {onEvent: channel, lines});
  } catch (e) {
    reply = String(e);
  }
  const deadline = Date.now() + 20000;
  while (seen.length < 2 * lines.length && Date.now() < deadline)
    await new Promise(r => setTimeout(r, 20));
  const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
  const out = {reply, count: seen.length, differ: []};
  seen.forEach((m, i) => {
    if (!same(m, JSON.parse(lines[i %% lines.length]))) out.differ.push(i);
  });
  // "__proto__" is a member like any other, never the message's prototype.
  const proto = seen[0];
  out.protoOwn = Object.prototype.hasOwnProperty.call(proto, "__proto__");
  out.protoPlain = Object.getPrototypeOf(proto) === Object.prototype;
  out.protoX = proto.x === undefined;
  await fetch('/report', {method: 'POST', body: JSON.stringify(out)});
})();
</script>"""


def test_messages_reach_the_page_as_json_parse_reads_their_text(session):
    # Lines as a connector may write them: each must reach the page with the
    # value JSON.parse gives its text, whether it was sent as written or as
    # a value, whatever quotes, backslashes, line separators or letters it
    # holds.
    import json
    lines = [
        '{"__proto__":{"x":1}}',
        '{"text":"quote \\" backslash \\\\ slash \\/ tab \\t"}',
        '{"sep":"\\u2028 and \\u2029 raw: \u2028\u2029"}',
        '{"close":"</script><script>alert(1)</script>"}',
        '{"letters":"Bücher 例え 😀","escaped":"\\ud83d\\ude00 \\u0000"}',
        '[1, -0, 1.5e300, 12345678901234567890, true, null, "x"]',
        '42',
        '"just a string"',
        '{"a":1,"a":2}',
    ]
    server = session.server()
    # "</" stays out of the page's own script element.
    server.route("/texts/", TEXTS_PAGE % json.dumps(lines).replace("</", "<\\/"))
    session.launch(FIXTURE, env={"ZV_FIXTURE_URL": server.url("/texts/")})
    report = server.wait_for_report(lambda r: "differ" in r, timeout=60)
    assert report["reply"] == 2 * len(lines)
    assert report["count"] == 2 * len(lines)
    assert report["differ"] == []
    assert report["protoOwn"] is True and report["protoPlain"] is True
    assert report["protoX"] is True
