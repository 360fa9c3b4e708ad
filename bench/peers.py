"""The benchmark's own peers: generated files served by nginx on loopback."""

import os
import socket
import subprocess
import time

NGINX_CONF = """\
worker_processes 1;
worker_rlimit_nofile 16384;
daemon off;
pid {root}/nginx.pid;
error_log {root}/error.log warn;
events {{ worker_connections 8192; }}
http {{
  log_format bench '$msec $request_time $status $body_bytes_sent "$request_uri"';
  access_log {root}/access.log bench;
  client_body_temp_path {root}/tmp/body;
  proxy_temp_path {root}/tmp/proxy;
  fastcgi_temp_path {root}/tmp/fastcgi;
  uwsgi_temp_path {root}/tmp/uwsgi;
  scgi_temp_path {root}/tmp/scgi;
  sendfile on;
  keepalive_requests 100000;
  server {{
    listen 127.0.0.1:{port} backlog=4096;
    root {root}/files;
    # The same files sent at the pacing rate by the server, for a client that does not pace.
    location /paced/ {{
      alias {root}/files/;
      limit_rate 262144;
    }}
  }}
}}
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_files(directory, sizes):
    """Writes one file of random bytes per size, named f<size>; returns {size: name}."""
    os.makedirs(directory, exist_ok=True)
    names = {}
    for size in sizes:
        name = "f%d" % size
        with open(os.path.join(directory, name), "wb") as f:
            f.write(os.urandom(size))
        os.chmod(os.path.join(directory, name), 0o644)
        names[size] = name
    return names


class Nginx:
    """nginx over <root>/files with a config of its own; stopped by stop() or on exit."""

    def __init__(self, root):
        self.root = root
        self.port = None
        self.proc = None

    def start(self, attempts=5):
        os.makedirs(os.path.join(self.root, "tmp"), exist_ok=True)
        # Workers may run as an unprivileged user when we are root: they must read the files.
        os.chmod(self.root, 0o755)
        os.chmod(os.path.join(self.root, "files"), 0o755)
        for _ in range(attempts):
            self.port = free_port()
            conf = os.path.join(self.root, "nginx.conf")
            with open(conf, "w") as f:
                f.write(NGINX_CONF.format(root=self.root, port=self.port))
            self.proc = subprocess.Popen(
                ["nginx", "-p", self.root, "-c", conf],
                stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.root, "stderr.log"), "w"))
            if self._await_listening(5.0):
                return self.base_url()
            self.stop()
        raise RuntimeError("nginx did not start; see %s/error.log" % self.root)

    def base_url(self):
        return "http://127.0.0.1:%d" % self.port

    def _await_listening(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                return False
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return True
            except OSError:
                time.sleep(0.05)
        return False

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None
