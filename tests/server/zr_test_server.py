#!/usr/bin/env python3
"""Scripted HTTP/1.1 test server (standard library only).

Answers are chosen by the request path: /t/<token>/<name>?<options>. Every request is logged,
before it is answered, to <state dir>/logs/<token>.log, so a client that has seen the answer
can read the log. tests/server/README.md lists the options.

Commands:
  zr_test_server.py start --state FILE   start in the background, return once it listens
  zr_test_server.py stop --state FILE    stop the server named by the state file
  zr_test_server.py serve --state FILE   serve in the foreground
"""

import argparse
import json
import os
import socket
import struct
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request

import zr_server_connection

IDLE_EXIT_SECONDS = 15 * 60
DEFAULT_KEEPALIVE_MS = 60_000
MAX_HEAD_BYTES = 64 * 1024
PATTERN_PERIOD = 251
PATTERN = bytes(i % PATTERN_PERIOD for i in range(PATTERN_PERIOD * 1024))


def body_bytes(start, count):
    """Deterministic body: byte i of a resource is i mod 251."""
    out = bytearray()
    offset = start % PATTERN_PERIOD
    while count > 0:
        piece = PATTERN[offset:offset + count]
        out += piece
        count -= len(piece)
        offset = 0
    return bytes(out)


def escape_log(text):
    return "".join(c if 0x20 <= ord(c) < 0x7F and c != "\\" else "\\x%02x" % ord(c)
                   if ord(c) < 0x100 else c for c in text)


class Request:
    def __init__(self, line, headers, raw=b""):
        self.line = line
        self.raw = raw  # the head as it arrived, its blank line included
        self.headers = headers  # list of (name, value) in arrival order
        parts = line.split(" ")
        self.method = parts[0] if parts else ""
        self.target = parts[1] if len(parts) > 1 else ""
        self.version = parts[2] if len(parts) > 2 else ""
        split = urllib.parse.urlsplit(self.target)
        self.path = split.path
        self.query = {k: v[-1] for k, v in urllib.parse.parse_qs(split.query, keep_blank_values=True, errors="surrogateescape").items()}

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None


class Server:
    def __init__(self, state_file, cases_dir):
        self.cases_dir = cases_dir
        self.state_file = os.path.abspath(state_file)
        self.state_dir = os.path.dirname(self.state_file)
        self.log_dir = os.path.join(self.state_dir, "logs")
        os.makedirs(self.log_dir, exist_ok=True)
        self.lock = threading.Lock()
        self.next_connection = 1
        self.counters = {}
        self.last_activity = time.monotonic()
        self.stopping = threading.Event()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(128)
        self.port = self.listener.getsockname()[1]

    # --- lifecycle -------------------------------------------------------------------------
    def write_state(self):
        state = {"port": self.port, "log_dir": self.log_dir, "pid": os.getpid()}
        temp = self.state_file + ".tmp"
        with open(temp, "w") as f:
            json.dump(state, f)
        os.replace(temp, self.state_file)

    def serve(self):
        self.write_state()
        threading.Thread(target=self.watch_idle, daemon=True).start()
        self.listener.settimeout(0.5)
        while not self.stopping.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            with self.lock:
                conn_id = self.next_connection
                self.next_connection += 1
            threading.Thread(target=self.handle_connection, args=(conn, conn_id), daemon=True).start()
        self.listener.close()
        try:
            os.remove(self.state_file)
        except OSError:
            pass

    def watch_idle(self):
        while not self.stopping.wait(5):
            if time.monotonic() - self.last_activity > IDLE_EXIT_SECONDS:
                self.stopping.set()

    # --- connections -----------------------------------------------------------------------
    def handle_connection(self, conn, conn_id):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        pending = b""
        idle_ms = DEFAULT_KEEPALIVE_MS
        try:
            while True:
                conn.settimeout(idle_ms / 1000.0)
                request, pending = self.read_request(conn, pending)
                if request is None:
                    break
                self.last_activity = time.monotonic()
                keep, idle_ms = self.answer(conn, conn_id, request)
                if not keep:
                    break
        except (OSError, ValueError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    @staticmethod
    def read_request(conn, pending):
        while b"\r\n\r\n" not in pending:
            if len(pending) > MAX_HEAD_BYTES:
                return None, b""
            try:
                data = conn.recv(65536)
            except socket.timeout:
                return None, b""
            if not data:
                return None, b""
            pending += data
        head, rest = pending.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        headers = []
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers.append((name, value.strip()))
        return Request(lines[0], headers, head + b"\r\n\r\n"), rest

    def log_request(self, conn_id, request, token):
        name = token if token else "_other"
        path = os.path.join(self.log_dir, name + ".log")
        lines = ["conn %d" % conn_id, "line " + escape_log(request.line)]
        lines += ["header %s: %s" % (escape_log(k), escape_log(v)) for k, v in request.headers]
        lines.append("raw " + escape_log(request.raw.decode("latin-1")))
        lines.append("end")
        with self.lock:
            with open(path, "a", encoding="utf-8") as f:
                f.write("\n".join(lines) + "\n")

    def next_count(self, key):
        with self.lock:
            count = self.counters.get(key, 0)
            self.counters[key] = count + 1
            return count

    # --- answers ---------------------------------------------------------------------------
    def answer(self, conn, conn_id, request):
        """Writes one answer; returns (keep the connection, idle limit in ms)."""
        segments = request.path.split("/")
        token = segments[2] if len(segments) > 2 and segments[1] == "t" else ""
        self.log_request(conn_id, request, token)
        if request.path == "/_control/ping":
            return self.send_simple(conn, 200, b"pong\n"), DEFAULT_KEEPALIVE_MS
        if request.path == "/_control/shutdown":
            self.send_simple(conn, 200, b"bye\n", close=True)
            self.stopping.set()
            return False, 0
        if not token:
            return self.send_simple(conn, 404, b"unknown path\n"), DEFAULT_KEEPALIVE_MS
        return Scenario(self, conn, request, token, "/".join(segments[3:])).run()

    @staticmethod
    def send_simple(conn, status, body, close=False):
        head = "HTTP/1.1 %d %s\r\nContent-Length: %d\r\n" % (status, reason(status), len(body))
        if close:
            head += "Connection: close\r\n"
        conn.sendall(head.encode("latin-1") + b"\r\n" + body)
        return not close


def reason(status):
    return {100: "Continue", 200: "OK", 206: "Partial Content", 301: "Moved Permanently",
            302: "Found", 303: "See Other", 304: "Not Modified", 307: "Temporary Redirect",
            308: "Permanent Redirect",
            400: "Bad Request", 404: "Not Found", 416: "Range Not Satisfiable",
            500: "Internal Server Error", 503: "Service Unavailable"}.get(status, "Status")


def int_option(query, name, default):
    value = query.get(name)
    return int(value) if value not in (None, "") else default


class Scenario:
    """One answer, built from the request's options (see README.md)."""

    def __init__(self, server, conn, request, token, name):
        self.server = server
        self.conn = conn
        self.request = request
        self.token = token
        self.name = name
        self.q = request.query

    def run(self):
        q = self.q
        if "stall_before" in q:
            time.sleep(int(q["stall_before"]) / 1000.0)
        if q.get("noreply") == "1":
            return False, 0
        if q.get("bad") == "1":
            self.conn.sendall(b"THIS IS NOT HTTP\r\n\r\n")
            return False, 0
        if self.name.startswith("case/"):
            self.conn.sendall(self.case_reply(self.name[len("case/"):]))
            return q.get("conn") != "close", int_option(q, "idle_ms", DEFAULT_KEEPALIVE_MS)
        if q.get("continue") == "1":
            self.conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
        status = self.choose_status()
        headers, body_start, body_len = self.plan(status)
        framing = q.get("framing", "length")
        close = q.get("conn") == "close" or framing == "close" or any(
            k in q for k in ("cut", "reset"))
        lengths = zr_server_connection.length_headers(q)
        if lengths is not None:
            headers += lengths
            if framing == "chunked" and body_len is not None:
                headers.append(("Transfer-Encoding", "chunked"))
        elif framing == "length" and body_len is not None:
            headers.append(("Content-Length", str(body_len)))
        elif framing == "chunked" and body_len is not None:
            headers.append(("Transfer-Encoding", "chunked"))
        if close:
            headers.append(("Connection", "close"))
        if self.whole_literal(framing):
            # A short literal answer goes out in one write, as a real server sends it, so the
            # client has the whole body as soon as it has the head.
            self.send_head(status, headers, self.literal)
        else:
            self.send_head(status, headers)
            if body_len:
                self.send_body(body_start, body_len, framing)
            elif framing == "chunked" and body_len is not None:
                self.conn.sendall(b"0\r\n\r\n")
        zr_server_connection.after_answer(self.conn, q)
        keep = not close
        return keep, int_option(q, "idle_ms", DEFAULT_KEEPALIVE_MS)

    def case_reply(self, case):
        """The <reply> of tests/cases/<case>.case as bytes (tests/cases/README.md), {port} and
        {token} filled in: the whole answer, to go out in one write."""
        if not case or not all(c.islower() or c.isdigit() or c == "-" for c in case):
            raise ValueError("bad case name %r" % case)
        with open(os.path.join(self.server.cases_dir, case + ".case"), encoding="utf-8") as f:
            lines = f.read().split("\n")
        start = next((i + 1 for i, l in enumerate(lines) if l.strip() == "<reply>"), None)
        end = next((i for i in range(start or 0, len(lines)) if lines[i].strip() == "</reply>"), None)
        if start is None or end is None:
            raise ValueError("%s.case has no <reply>" % case)
        out = bytearray()
        for line in lines[start:end]:
            line = line.removesuffix("\r")
            text = line.replace("{port}", str(self.server.port)).replace("{token}", self.token)
            out += decode_reply_line(text)
        return bytes(out)

    def choose_status(self):
        q = self.q
        if "seq" in q:
            answers = [int(s) for s in q["seq"].split(",") if s]
            count = self.server.next_count((self.token, self.name))
            return answers[min(count, len(answers) - 1)]
        if q.get("ims") == "304" and self.request.header("If-Modified-Since") is not None:
            return 304
        if self.name.startswith("chain/") and int(self.name.split("/")[1]) > 0:
            return int_option(q, "redirect", 302)
        return int_option(q, "status", 200)

    def plan(self, status):
        """Returns (headers, first body byte's index, body length or None for no body)."""
        q = self.q
        headers = [("Date", time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime()))]
        for extra in q.get("header", "").split("|"):
            if extra:
                headers.append(tuple(extra.split(":", 1)) if ":" in extra else (extra, ""))
        if "bigheader" in q:
            headers.append(("X-Big", "b" * int(q["bigheader"])))
        location = self.location()
        if location is not None:
            headers.append(("Location", location))
        if status == 304 or status < 200 or status == 204:
            return headers, 0, None
        if "body" in q:
            self.literal = q["body"].encode("utf-8", "surrogateescape")
            return headers, 0, len(self.literal)
        size = int_option(q, "size", 0 if 300 <= status < 400 else 1000)
        start, length = 0, size
        range_header = self.request.header("Range")
        mode = q.get("range", "honor")
        if status == 200 and range_header and mode != "ignore":
            first, last = parse_range(range_header, size)
            if first is None:
                headers.append(("Content-Range", "bytes */%d" % size))
                self.status_override = 416
                return headers, 0, 0
            if mode == "wrong":
                first = min(first + 1, size - 1)
            if mode == "short":
                last = max(first, last - 1)
            start, length = first, last - first + 1
            self.status_override = 206
            if mode == "multipart":
                part = (b"--zrpart\r\nContent-Type: application/octet-stream\r\n"
                        b"Content-Range: bytes %d-%d/%d\r\n\r\n" % (first, last, size))
                self.literal = part + body_bytes(first, length) + b"\r\n--zrpart--\r\n"
                headers.append(("Content-Type", "multipart/byteranges; boundary=zrpart"))
                return headers, 0, len(self.literal)
            if mode != "norange":
                headers.append(("Content-Range", "bytes %d-%d/%d" % (first, last, size)))
        return headers, start, length

    def location(self):
        q = self.q
        if self.name.startswith("chain/"):
            hops = int(self.name.split("/")[1])
            if hops > 0:
                rest = "chain/%d" % (hops - 1)
                query = urllib.parse.urlencode(q)
                target = "/t/%s/%s%s" % (self.token, rest, "?" + query if query else "")
                kind = q.get("kind")
                if kind == "rel":
                    return target
                if kind == "relpath":  # the next hop sits beside this one
                    return target[len("/t/%s/chain/" % self.token):]
                if kind == "dots":
                    return "../" + target[len("/t/%s/" % self.token):]
                if kind == "netpath":
                    return "//127.0.0.1:%d%s" % (self.server.port, target)
                return "http://127.0.0.1:%d%s" % (self.server.port, target)
            return None
        if "location_len" in q:
            prefix = "http://127.0.0.1:%d/t/%s/long/" % (self.server.port, self.token)
            return prefix + "x" * max(0, int(q["location_len"]) - len(prefix))
        return q.get("location")

    def whole_literal(self, framing):
        """True when the answer is a literal body sent as it is: no pacing, stall or cut."""
        shaped = ("cut", "reset", "stall_at", "trickle_bytes", "trickle_ms", "head_end", "head_drip_ms")
        return (getattr(self, "literal", None) is not None and framing == "length"
                and not any(k in self.q for k in shaped))

    def send_head(self, status, headers, body=b""):
        status = getattr(self, "status_override", status)
        lines = ["HTTP/1.1 %d %s" % (status, reason(status))]
        lines += ["%s: %s" % (k, v) for k, v in headers]
        end = self.q.get("head_end", "\r\n")
        head = ("\r\n".join(lines) + "\r\n" + end).encode("utf-8", "surrogateescape")
        if "head_drip_ms" in self.q:
            # The head's last 10 bytes (inside its last line, and its end) one at a time.
            pause = int(self.q["head_drip_ms"]) / 1000.0
            self.conn.sendall(head[:-10])
            for i in range(len(head) - 10, len(head)):
                time.sleep(pause)
                self.conn.sendall(head[i:i + 1])
            head = b""
        self.conn.sendall(head + body)

    def send_body(self, start, length, framing):
        q = self.q
        literal = getattr(self, "literal", None)
        limit = length
        if "cut" in q:
            limit = min(limit, int(q["cut"]))
        if "reset" in q:
            limit = min(limit, int(q["reset"]))
        stall_at = int_option(q, "stall_at", -1)
        stall_ms = int_option(q, "stall_ms", 0)
        piece = int_option(q, "trickle_bytes", 64 * 1024)
        pause = int_option(q, "trickle_ms", 0) / 1000.0
        chunk = int_option(q, "chunk", 0)
        sent = 0
        while sent < limit:
            n = min(piece, limit - sent)
            if 0 <= stall_at and sent <= stall_at < sent + n:
                n = stall_at - sent
                if n == 0:
                    time.sleep(stall_ms / 1000.0)
                    stall_at = -1
                    continue
            data = literal[sent:sent + n] if literal is not None else body_bytes(start + sent, n)
            self.write_framed(data, framing, chunk)
            sent += n
            if pause and sent < limit:
                time.sleep(pause)
        if "reset" in q:
            self.conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return
        if framing == "chunked" and sent == length:
            self.conn.sendall(b"0\r\n\r\n")

    def write_framed(self, data, framing, chunk):
        if framing != "chunked":
            self.conn.sendall(data)
            return
        size = chunk or len(data)
        for i in range(0, len(data), size):
            part = data[i:i + size]
            self.conn.sendall(b"%x\r\n" % len(part) + part + b"\r\n")


def decode_reply_line(line):
    """One line of a case's <reply>: \\ \\r \\n \\t \\xNN escapes, then CR LF, unless the line
    ends in a lone backslash (no line end)."""
    out, i, ending = bytearray(), 0, b"\r\n"
    escapes = {"\\": b"\\", "r": b"\r", "n": b"\n", "t": b"\t"}
    while i < len(line):
        c = line[i]
        if c != "\\":
            out += c.encode("utf-8")
            i += 1
        elif i + 1 == len(line):
            ending = b""
            i += 1
        elif line[i + 1] == "x":
            out.append(int(line[i + 2:i + 4], 16))
            i += 4
        else:
            out += escapes[line[i + 1]]
            i += 2
    return bytes(out) + ending


def parse_range(value, size):
    """bytes=a-b or bytes=a- against a resource of size bytes; (None, None) if unsatisfiable."""
    try:
        unit, ranges = value.split("=", 1)
        first_text, last_text = ranges.split(",")[0].strip().split("-", 1)
        if unit.strip().lower() != "bytes" or first_text == "":
            return None, None
        first = int(first_text)
        last = int(last_text) if last_text else size - 1
    except ValueError:
        return None, None
    if first >= size or last < first:
        return None, None
    return first, min(last, size - 1)


# --- commands ------------------------------------------------------------------------------
def read_state(state_file):
    try:
        with open(state_file) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def control(state, what, timeout=2.0):
    url = "http://127.0.0.1:%d/_control/%s" % (state["port"], what)
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(url, timeout=timeout) as reply:
        return reply.read()


def command_stop(state_file):
    state = read_state(state_file)
    if state is None:
        return 0
    try:
        control(state, "shutdown")
    except OSError:
        pass
    deadline = time.monotonic() + 5
    while os.path.exists(state_file) and time.monotonic() < deadline:
        time.sleep(0.05)
    if os.path.exists(state_file):
        os.remove(state_file)
    return 0


def command_start(state_file, cases_dir):
    command_stop(state_file)
    os.makedirs(os.path.dirname(os.path.abspath(state_file)), exist_ok=True)
    out = open(os.path.join(os.path.dirname(os.path.abspath(state_file)), "server.out"), "a")
    subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", "--state", state_file,
                      "--cases", cases_dir],
                     stdin=subprocess.DEVNULL, stdout=out, stderr=out, start_new_session=True)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        state = read_state(state_file)
        if state is not None:
            try:
                if control(state, "ping") == b"pong\n":
                    print("test server on port %d" % state["port"])
                    return 0
            except OSError:
                pass
        time.sleep(0.05)
    print("test server did not start", file=sys.stderr)
    return 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["start", "stop", "serve"])
    parser.add_argument("--state", required=True, help="state file (port, log directory, pid)")
    parser.add_argument("--cases", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cases"),
                        help="folder of the case files whose <reply> the path case/<name> sends")
    args = parser.parse_args()
    if args.command == "start":
        return command_start(args.state, args.cases)
    if args.command == "stop":
        return command_stop(args.state)
    Server(args.state, os.path.abspath(args.cases)).serve()
    return 0


if __name__ == "__main__":
    sys.exit(main())
