"""A loopback HTTP server for test pages: fixed routes, a request log, and a
/report endpoint the pages post their observations to."""

import http.server
import json
import threading
import time
import urllib.parse


class Response:
    def __init__(self, body="", status=200, content_type="text/html; charset=utf-8",
                 headers=None, declared_length=None):
        self.body = body.encode() if isinstance(body, str) else body
        self.status = status
        self.content_type = content_type
        self.headers = headers or {}
        # A Content-Length larger than the body makes the transfer fail.
        self.declared_length = declared_length


class TestServer:
    def __init__(self, host="127.0.0.1", port=0):
        self.routes = {}
        self.requests = []
        self.reports = []
        self._lock = threading.Condition()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                server._handle(self, None)

            def do_CONNECT(self):
                # As an https proxy: the tunnel asked for is recorded, refused.
                server._handle(self, None)

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                self.posted_body = self.rfile.read(length)  # for routes that answer with it
                server._handle(self, self.posted_body)

        self.httpd = http.server.ThreadingHTTPServer((host, port), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.host = host
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path="/", host=None):
        return f"http://{host or self.host}:{self.port}{path}"

    def route(self, path, response):
        """response: a Response, a text (an HTML page), or a callable taking
        the request handler and returning a Response."""
        self.routes[path] = response

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    def _handle(self, handler, body):
        path = urllib.parse.urlsplit(handler.path).path
        with self._lock:
            self.requests.append((time.monotonic(), handler.command, handler.path,
                                  dict(handler.headers)))
            if path == "/report" and body is not None:
                try:
                    self.reports.append(json.loads(body))
                except ValueError:
                    self.reports.append({"raw": body.decode(errors="replace")})
            self._lock.notify_all()
        if path == "/report":
            self._send(handler, Response("", 204, "text/plain"))
            return
        route = self.routes.get(path)
        if route is None:
            self._send(handler, Response("not found", 404, "text/plain"))
            return
        if callable(route):
            route = route(handler)
            if route is None:
                return
        if isinstance(route, str):
            route = Response(route)
        self._send(handler, route)

    @staticmethod
    def _send(handler, response):
        try:
            if response.declared_length:
                # HTTP/1.1, where a body shorter than its Content-Length is a
                # failed transfer rather than the end of the message.
                handler.protocol_version = "HTTP/1.1"
            handler.send_response(response.status)
            handler.send_header("Content-Type", response.content_type)
            handler.send_header("Cache-Control", "no-store")
            length = response.declared_length or len(response.body)
            handler.send_header("Content-Length", str(length))
            for name, value in response.headers.items():
                handler.send_header(name, value)
            handler.end_headers()
            handler.wfile.write(response.body)
            handler.wfile.flush()
            if response.declared_length:
                # Cut the connection off (a reset, not an orderly close).
                import socket
                import struct
                handler.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                              struct.pack("ii", 1, 0))
                handler.close_connection = True
        except OSError:
            pass

    def hits(self, path):
        """Times (monotonic) at which the path was requested."""
        with self._lock:
            return [at for at, _, p, _ in self.requests
                    if urllib.parse.urlsplit(p).path == path]

    def wait_for_report(self, predicate, timeout=20):
        """The first report the predicate accepts, waiting for it."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                for report in self.reports:
                    if predicate(report):
                        return report
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no matching report within {timeout}s; got {self.reports}")
                self._lock.wait(left)

    def wait_for_hits(self, path, count, timeout=20):
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                hits = [at for at, _, p, _ in self.requests
                        if urllib.parse.urlsplit(p).path == path]
                if len(hits) >= count:
                    return hits
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"{path} requested {len(hits)} times, not {count}, "
                                         f"within {timeout}s")
                self._lock.wait(left)


def report_script(fields):
    """A script that posts {fields} (a JavaScript object expression) to /report."""
    return ("<script>fetch('/report',{method:'POST',body:JSON.stringify(" + fields +
            ")});</script>")


# Page script: b64(ArrayBuffer) gives the bytes as Base64 text, so a page can
# report a command's binary reply in JSON.
BASE64_FUNCTION = """const b64 = buffer => {
  const bytes = new Uint8Array(buffer);
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000)
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(text);
};
"""
