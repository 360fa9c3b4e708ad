"""Scenarios of the scripted server for connection handling (see README.md, "Connection scenarios").

late=answer|bytes&late_ms=N  N ms after the answer, writes unsolicited bytes on the idle
                             connection: a whole answer with the body "EVIL!", or the bytes
                             "EVIL!" as an overrun of the finished body.
lengths=V1|V2|...            Content-Length headers with exactly these values, in this order,
                             in place of the server's own (the body is sent as planned).
"""

import threading

STRAY = {
    "answer": b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nEVIL!",
    "bytes": b"EVIL!",
}


def length_headers(query):
    """The Content-Length headers the scenario asks for, or None for the server's own."""
    if "lengths" not in query:
        return None
    return [("Content-Length", value) for value in query["lengths"].split("|")]


def after_answer(conn, query):
    """Schedules the unsolicited write, if the scenario asks for one."""
    stray = STRAY.get(query.get("late", ""))
    if stray is None:
        return
    delay = int(query.get("late_ms") or 300) / 1000.0

    def write():
        try:
            conn.sendall(stray)
        except OSError:
            pass  # the client has closed the connection meanwhile

    timer = threading.Timer(delay, write)
    timer.daemon = True
    timer.start()
