#!/usr/bin/env python3
"""The library's trace (ZRINTERNET_TRACE), end to end on either build, through trace_probe.

Run by CTest with TRACE_PROBE (the program), ZR_SERVER_STATE (the scripted server's state
file) and, for the Windows build, TRACE_RUNNER (the Wine runner's words separated by "|") in the
environment: `test_trace.py Trace.test_scenario_matches_event_by_event`.

A trace line is "<ms>.<us> t<thread> #<download> <event>". The comparison masks what may differ
between runs and builds: times, thread ids, the internet client's own error codes.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
import uuid

RUNNER = [w for w in os.environ.get("TRACE_RUNNER", "").split("|") if w]
# The notifications of the probe's plain download, which must not change with the trace.
PLAIN = "events B L1000 P0/1000 D1000 P1000/1000 C0"
LINE = re.compile(r"^(\d+)\.(\d{3}) t(\d+) #(\d+) (\S.*)$")


def mask(event):
    event = re.sub(r"\(error \d+, async error \d+\)", "(error E, async error E)", event)
    event = re.sub(r"\(error \d+\)", "(error E)", event)
    return re.sub(r" in \d+\.\d{3} ms", " in T ms", event)


def call(name):
    return name + ": ok (error E, async error E)"


def request(url, port, target):
    """One request's pass from its session to its status."""
    return ["state OpenSession", "InternetOpenW: ok (error E)", "state Connect", "url " + url,
            "scheme 3 host 127.0.0.1 port %d target %s" % (port, target), call("InternetConnectW"),
            "state OpenRequest", call("HttpOpenRequestW"), "state Send", call("HttpSendRequestW"),
            "state DispatchStatus"]


class Trace(unittest.TestCase):
    def setUp(self):
        self.probe = os.environ["TRACE_PROBE"]
        self.token = "trace-" + uuid.uuid4().hex[:12]
        self.dir = tempfile.mkdtemp(prefix="zr-trace-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def run_probe(self, mode, *extra, trace=None, timeout=90):
        env = dict(os.environ)
        env.pop("ZRINTERNET_TRACE", None)
        if trace is not None:
            env["ZRINTERNET_TRACE"] = trace
        r = subprocess.run([*RUNNER, self.probe, mode, self.token, *extra], cwd=self.dir, env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           errors="replace", timeout=timeout)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r

    def read_trace(self, name="trace.log"):
        with open(os.path.join(self.dir, name), "rb") as f:
            text = f.read().decode("utf-8")
        self.assertTrue(text.endswith("\n"), text[-200:])
        lines = []
        for line in text[:-1].split("\n"):
            m = LINE.match(line)
            self.assertIsNotNone(m, "not a whole trace line: %r" % line)
            lines.append((int(m.group(3)), int(m.group(4)), mask(m.group(5))))
        return lines

    def test_scenario_matches_event_by_event(self):
        r = self.run_probe("scenario", trace="trace.log")
        out = dict(line.split(" ", 1) for line in r.stdout.splitlines())
        url1, url2 = out["url1"], out["url2"]
        self.assertEqual(out["events"], "B L1000 P0/1000 P1000/1000 C0")
        port = int(re.match(r"http://127\.0\.0\.1:(\d+)/", url1).group(1))
        target = lambda url: url[url.index("/", len("http://")):]
        lines = self.read_trace()
        self.assertEqual({download for _, download, _ in lines}, {1}, lines)
        client = lines[0][0]
        worker = lines[1][0]
        self.assertNotEqual(client, worker)
        on_client = [event for thread, _, event in lines if thread == client]
        on_worker = [event for thread, _, event in lines if thread == worker]
        self.assertEqual(len(on_client) + len(on_worker), len(lines), lines)
        self.assertEqual(on_client, [
            "start notify url %s save scenario.bin range 1000+1000 if-modified-since 1994-11-06 08:49:37" % url1,
            "resume", "removed: stop request"])
        self.assertEqual(on_worker, [
            *request(url1, port, target(url1)),
            'status "302" read as 302', "state Redirect",
            "redirect Location %s resolved to %s" % (url2, url2),
            *request(url2, port, target(url2)),
            # The 404's short body is read out before the resend, so the connection serves it.
            'status "404" read as 404', "InternetReadFileExA: ok, 3000 bytes in T ms (error E, async error E)",
            "state Resend", "resend after 404, 2 more left",
            "state OpenRequest", call("HttpOpenRequestW"), "state Send", call("HttpSendRequestW"),
            "state DispatchStatus", 'status "206" read as 206', "state ReceiveBody",
            "Content-Length 1000", "pause", "Content-Range bytes 1000-1999/3000",
            "InternetReadFileExA: ok, 1000 bytes in T ms (error E, async error E)",
            "state Complete", "complete 0 ok"])
        # The resume, on the client's thread, comes between the pause and the first read.
        events = [event for _, _, event in lines]
        self.assertLess(events.index("pause"), events.index("resume"))
        self.assertLess(events.index("resume"), events.index(on_worker[-3]))
        with open(os.path.join(self.dir, "scenario.bin"), "rb") as f:
            self.assertEqual(f.read(), bytes(b"\0" * 1000 + bytes((1000 + i) % 251 for i in range(1000))))

    def test_nothing_is_written_while_the_variable_is_unset_or_empty(self):
        for trace in (None, ""):
            with self.subTest(trace=trace):
                r = self.run_probe("plain", trace=trace)
                self.assertEqual(r.stdout.strip(), PLAIN)
                self.assertEqual(os.listdir(self.dir), [])
                self.assertNotRegex(r.stderr, r"(?m)^\d+\.\d{3} t\d+ #")

    def test_a_trace_that_cannot_be_opened_changes_nothing(self):
        os.mkdir(os.path.join(self.dir, "taken"))
        for trace in ("missing/trace.log", "taken"):
            with self.subTest(trace=trace):
                r = self.run_probe("plain", trace=trace)
                self.assertEqual(r.stdout.strip(), PLAIN)
                self.assertEqual(sorted(os.listdir(self.dir)), ["taken"])
                self.assertEqual(os.listdir(os.path.join(self.dir, "taken")), [])

    @unittest.skipIf(RUNNER, "the Windows build writes through the C runtime, and Wine's own processes share the pipe")
    def test_a_standard_error_nobody_reads_changes_nothing(self):
        env = dict(os.environ, ZRINTERNET_TRACE="stderr")
        p = subprocess.Popen([self.probe, "plain", self.token], cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        p.stderr.close()  # every line of the trace now meets a pipe without a reader
        out, _ = p.communicate(timeout=90)
        self.assertEqual(p.returncode, 0, out)
        self.assertEqual(out.strip(), PLAIN)

    def test_failures_and_a_removal_are_traced(self):
        open(os.path.join(self.dir, "afile"), "w").close()
        os.mkdir(os.path.join(self.dir, "adir"))
        r = self.run_probe("failures", trace="trace.log")
        out = dict(line.split(" ", 1) for line in r.stdout.splitlines())
        self.assertEqual(out["unopened"], "B L1000 P0/1000 C3")
        self.assertTrue(out["removed"].endswith(" C2"), out["removed"])
        by_download = {}
        for _, download, event in self.read_trace():
            by_download.setdefault(download, []).append(event)
        expected = {
            1: ["directory afile/sub not created (error E)", "removed: stop request"],
            2: ["Content-Length 1000", "save file adir not opened (error E)", "state Complete", "complete 3 failed",
                "removed: stop request"],
            3: ["removed: stop request", "state Complete", "handles handed to the background closer",
                "complete 2 stopped"],
        }
        self.assertEqual(sorted(by_download), [1, 2, 3])
        for download, wanted in expected.items():
            events = by_download[download]
            self.assertTrue(events[0].startswith("start notify url "), events)
            # In this order, with other events between them.
            at = 0
            for event in wanted:
                self.assertIn(event, events[at:], (download, events))
                at = events.index(event, at) + 1

    def test_concurrent_downloads_leave_whole_lines(self):
        count = 50
        r = self.run_probe("many", str(count), trace="trace.log")
        self.assertEqual(r.stdout.strip(), "failed 0")
        lines = self.read_trace()
        by_download = {}
        for _, download, event in lines:
            by_download.setdefault(download, []).append(event)
        self.assertEqual(sorted(by_download), list(range(1, count + 1)))
        for download, events in by_download.items():
            self.assertTrue(events[0].startswith("start notify url "), (download, events[:2]))
            self.assertIn("complete 0 ok", events, download)
            self.assertEqual(events[-1], "removed: stop request", download)


if __name__ == "__main__":
    unittest.main()
