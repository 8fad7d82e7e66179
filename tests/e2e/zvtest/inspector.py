"""A small client of WebKit's remote inspector (enabled in the program under
test with WebKit's own variable WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:PORT),
used to read the page's state (title, text, styles) and to call page
functions. The program itself knows nothing of it."""

import base64
import json
import os
import re
import socket
import struct
import time
import urllib.request


class InspectorError(Exception):
    pass


def targets(port):
    """[(socket path, page title, page url)] of the inspectable pages."""
    try:
        html = urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=5).read().decode()
    except OSError:
        return []
    found = []
    rows = re.findall(r'<div class="targetname">(.*?)</div><div class="targeturl">(.*?)</div>'
                      r'.*?\+ \'(/socket/[^\']+)\'', html)
    for title, url, path in rows:
        found.append((path, _unescape(title), _unescape(url)))
    return found


DRAWING_SCHEME = "zentavo-drawing:"


def main_page(pages):
    """The socket path of the main window's page: the hidden drawing windows
    (one waits ahead from the start, others draw documents) are inspectable
    too, and the list's order is theirs to choose."""
    for path, _, url in pages:
        if not url.startswith(DRAWING_SCHEME) and ".render-" not in url:
            return path
    return None


def _unescape(text):
    return (text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"')
            .replace("&#39;", "'").replace("&amp;", "&"))


class _WebSocket:
    def __init__(self, port, path, timeout):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise InspectorError("the inspector closed the connection")
            self.buffer += chunk
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise InspectorError(head.decode(errors="replace"))

    def send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        header = bytearray([0x81])
        if len(data) < 126:
            header.append(0x80 | len(data))
        elif len(data) < 65536:
            header.append(0x80 | 126)
            header += struct.pack(">H", len(data))
        else:
            header.append(0x80 | 127)
            header += struct.pack(">Q", len(data))
        header += mask
        self.sock.sendall(bytes(header) + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _need(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise InspectorError("the inspector closed the connection")
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def receive(self):
        while True:
            b0, b1 = self._need(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._need(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._need(8))[0]
            if b1 & 0x80:
                self._need(4)
            payload = self._need(n)
            opcode = b0 & 0x0F
            if opcode == 8:
                raise InspectorError("the inspector closed the connection")
            if opcode in (1, 2):
                return payload.decode()

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def evaluate(port, expression, timeout=10):
    """Evaluates the expression in the page of the program's one web view and
    returns its value (JSON-compatible). Connects afresh each time: the page
    target changes when the window navigates."""
    result = call(port, "Runtime.evaluate", {"expression": expression, "returnByValue": True},
                  timeout=timeout, what=repr(expression))
    if result.get("wasThrown"):
        raise InspectorError(f"{expression!r} threw: {result['result']}")
    return result["result"].get("value")


def collect_garbage(port, timeout=10):
    """Has the page's script engine collect its garbage now."""
    call(port, "Heap.gc", {}, timeout=timeout, what="Heap.gc")


def call(port, method, params, timeout=10, what=None):
    """Sends one inspector command to the page and returns its result."""
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        path = main_page(targets(port))
        if path is None:
            time.sleep(0.2)
            continue
        try:
            return _call_once(port, path, method, params, deadline)
        except (OSError, InspectorError) as error:
            last_error = error
            time.sleep(0.2)
    raise InspectorError(f"could not evaluate {what or method}: {last_error}")


def _call_once(port, path, method, params, deadline):
    ws = _WebSocket(port, path, timeout=max(1.0, deadline - time.monotonic()))
    try:
        target = None
        ws.sock.settimeout(max(0.5, min(3.0, deadline - time.monotonic())))
        # The page target is announced first; after a navigation a new one is.
        while target is None:
            message = json.loads(ws.receive())
            if message.get("method") == "Target.targetCreated":
                target = message["params"]["targetInfo"]["targetId"]
        inner = json.dumps({"id": 1, "method": method, "params": params})
        ws.send(json.dumps({"id": 1, "method": "Target.sendMessageToTarget",
                            "params": {"targetId": target, "message": inner}}))
        while True:
            message = json.loads(ws.receive())
            if message.get("method") != "Target.dispatchMessageFromTarget":
                continue
            reply = json.loads(message["params"]["message"])
            if reply.get("id") != 1:
                continue
            if "error" in reply:
                raise InspectorError(str(reply["error"]))
            return reply["result"]
    finally:
        ws.close()
