"""A private nginx (Debian's nginx-light) in front of a loopback upstream, to
produce the reverse proxy's own error pages."""

import os
import shutil
import signal
import subprocess
import time

from .session import free_port, wait_until


class Nginx:
    def __init__(self, root, upstream_port):
        self.prefix = os.path.join(root, "nginx")
        os.makedirs(os.path.join(self.prefix, "tmp"), exist_ok=True)
        self.port = free_port()
        self.access_log = os.path.join(self.prefix, "access.log")
        conf = os.path.join(self.prefix, "nginx.conf")
        temp = os.path.join(self.prefix, "tmp")
        with open(conf, "w") as out:
            out.write(f"""
daemon off;
master_process off;
worker_processes 1;
pid {self.prefix}/nginx.pid;
error_log {self.prefix}/error.log;
events {{ worker_connections 64; }}
http {{
  access_log {self.access_log};
  client_body_temp_path {temp}/body;
  proxy_temp_path {temp}/proxy;
  fastcgi_temp_path {temp}/fastcgi;
  uwsgi_temp_path {temp}/uwsgi;
  scgi_temp_path {temp}/scgi;
  server {{
    listen 127.0.0.1:{self.port};
    location / {{
      proxy_pass http://127.0.0.1:{upstream_port};
      proxy_connect_timeout 2s;
    }}
  }}
}}
""")
        binary = shutil.which("nginx") or "/usr/sbin/nginx"
        self.process = subprocess.Popen(
            [binary, "-p", self.prefix, "-e", os.path.join(self.prefix, "error.log"), "-c", conf],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        wait_until(lambda: self._listening(), 15, what="nginx to listen")

    def _listening(self):
        import socket
        if self.process.poll() is not None:
            raise AssertionError("nginx ended: " + open(os.path.join(self.prefix, "error.log")).read())
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.port}{path}"

    def statuses(self, path="/"):
        """The status codes nginx answered for the path, in order."""
        try:
            lines = open(self.access_log).read().splitlines()
        except OSError:
            return []
        out = []
        for line in lines:
            parts = line.split('"')
            if len(parts) > 2 and parts[1].split(" ")[1:2] == [path]:
                out.append(int(parts[2].split()[0]))
        return out

    def close(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
