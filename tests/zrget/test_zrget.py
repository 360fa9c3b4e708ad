#!/usr/bin/env python3
"""zrget end to end against the scripted test server.

Run by CTest with ZRGET (the program) and ZR_SERVER_STATE (the server's state file) in the
environment, one case per CTest test: `test_zrget.py ZrgetCli.test_resume`. `--list` prints the
case names. For the Windows build ZRGET_RUNNER holds the Wine runner's command, its words
separated by "|"; cases that need POSIX signals or a pseudo-terminal are skipped there. Every download takes at least a second (the library paces its reads), so each case
runs zrget only a few times.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import uuid

EXIT_OK, EXIT_NOT_MODIFIED, EXIT_STOPPED, EXIT_FAILED, EXIT_HTTP, EXIT_USAGE, EXIT_TIMED_OUT = range(7)
EXIT_SIGNAL = 128  # plus the signal's number
RUNNER = [w for w in os.environ.get("ZRGET_RUNNER", "").split("|") if w]
POSIX_ONLY = unittest.skipIf(RUNNER, "needs POSIX signals or a pseudo-terminal")
# Under the Wine runner the program writes to a file that the runner copies out afterwards, so
# the program never sees its reader go away.
DIRECT_PIPE_ONLY = unittest.skipIf(RUNNER, "needs the program's standard output to be the pipe itself")


# Wine's known faults at a process's end (README, "Wine faults"), after the program's last line:
# its server ends the process with SIGKILL (137) when a thread does not answer, or the process
# dies with a SIGSEGV of Wine's own (139). The program's exit status is lost, and the shell's note
# of the signal is the last line of stderr. Exactly that passes, and says so; a fault before a
# complete last line, or with anything of Wine's on stderr (but its client error, which the
# SIGSEGV may bring), still fails.
WINE_SIGNAL_NOTES = {
    137: re.compile(rb"^[^ ]*wine-run: line [0-9]+: +[0-9]+ Killed +wine "),
    139: re.compile(rb"^[^ ]*wine-run: line [0-9]+: +[0-9]+ Segmentation fault +wine "),
}
WINE_CLIENT_ERROR = re.compile(rb"^wine client error:[0-9a-f]+: (sendmsg: .*)?$")


def strip_exit_kill(returncode, stderr):
    """The program's own stderr when the run shows exactly such a fault, else None."""
    if not RUNNER or returncode not in WINE_SIGNAL_NOTES:
        return None
    lines = stderr.rstrip(b"\n").split(b"\n")
    if not WINE_SIGNAL_NOTES[returncode].match(lines[-1]):
        return None
    own = lines[:-1]
    if returncode == 139:
        own = [line for line in own if not WINE_CLIENT_ERROR.match(line)]
    if any(line.startswith(b"wine") for line in own):
        return None
    # A last line cut short runs into the note, which then does not match.
    return b"".join(line + b"\n" for line in own)


def pattern(start, count):
    """The server's generated body: byte i of the resource is i mod 251."""
    return bytes((start + i) % 251 for i in range(count))


def server():
    with open(os.environ["ZR_SERVER_STATE"]) as f:
        return json.load(f)


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ZrgetCli(unittest.TestCase):
    def setUp(self):
        self.zrget = os.environ["ZRGET"]
        self.state = server()
        self.token = "zrget-" + uuid.uuid4().hex[:12]
        self.dir = tempfile.mkdtemp(prefix="zrget-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    # --- helpers -------------------------------------------------------------------------

    def url(self, name, query=""):
        base = "http://127.0.0.1:%d/t/%s/%s" % (self.state["port"], self.token, name)
        return base + ("?" + query if query else "")

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_zrget(self, *args, timeout=60):
        r = subprocess.run([*RUNNER, self.zrget, *args], cwd=self.dir, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        own = strip_exit_kill(r.returncode, r.stderr)
        r.platform_fault = own is not None
        if r.platform_fault:
            r.stderr = own
            how = ("Wine's server killed the process (SIGKILL, exit 137)" if r.returncode == 137
                   else "Wine's process crashed (SIGSEGV, exit 139)")
            sys.stderr.write("zrget: passed with a known platform fault: %s at its end, after the program's "
                             "last line; its exit status is not known\n" % how)
        # Windows names files with backslashes; the messages are otherwise the same.
        r.stderr = r.stderr.replace(b"\\", b"/")
        return r

    def start_zrget(self, *args, **kwargs):
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        proc = subprocess.Popen([*RUNNER, self.zrget, *args], cwd=self.dir, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, **kwargs)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc

    def requests(self):
        """The server's log for this test: a list of (request line, {header: value})."""
        entries, current = [], None
        try:
            with open(os.path.join(self.state["log_dir"], self.token + ".log"), encoding="latin-1") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        for line in lines:
            line = re.sub(r"\\x([0-9a-fA-F]{2})", lambda m: chr(int(m.group(1), 16)), line)
            if line.startswith("line "):
                current = (line[5:], {})
                entries.append(current)
            elif line.startswith("header ") and current is not None:
                name, _, value = line[7:].partition(":")
                current[1][name.strip().lower()] = value.strip()
        return entries

    def assert_exit(self, result, code):
        if getattr(result, "platform_fault", False):
            return  # the status died with the process; the case's other checks still hold
        self.assertEqual(result.returncode, code, "stderr:\n" + result.stderr.decode(errors="replace"))

    def assert_file(self, name, expected):
        with open(self.path(name), "rb") as f:
            data = f.read()
        self.assertEqual(len(data), len(expected), name)
        self.assertTrue(data == expected, name + ": bytes differ")

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    # --- downloads that succeed ----------------------------------------------------------

    def test_body_to_stdout(self):
        # Three blocks through OnData, in order, and nothing else on standard output.
        r = self.run_zrget(self.url("s.bin", "size=300000"))
        self.assert_exit(r, EXIT_OK)
        self.assertEqual(len(r.stdout), 300000)
        self.assertTrue(r.stdout == pattern(0, 300000))
        self.assertIn(b"done", r.stderr)

    def test_several_urls_into_directory(self):
        r = self.run_zrget("-P", "out/sub", self.url("a.bin", "size=1000"), self.url("b.bin", "size=200000"))
        self.assert_exit(r, EXIT_OK)
        self.assert_file("out/sub/a.bin", pattern(0, 1000))
        self.assert_file("out/sub/b.bin", pattern(0, 200000))
        # Plain progress lines, then one closing line per download.
        err = r.stderr.decode()
        self.assertRegex(err, r"out/sub/b\.bin: \d+ of 200000 bytes \(\d+%\)")
        self.assertRegex(err, r"zrget: out/sub/a\.bin: done")
        self.assertEqual(r.stdout, b"")

    def test_window_reports_and_worst_status(self):
        # Window messages drive the same downloads; the worst outcome decides the exit status.
        r = self.run_zrget("--window", "-q", "-P", "w", self.url("ok.bin", "size=150000"),
                           self.url("gone.bin", "status=404"))
        self.assert_exit(r, EXIT_HTTP)
        self.assert_file("w/ok.bin", pattern(0, 150000))
        self.assertFalse(os.path.exists(self.path("w/gone.bin")))
        self.assertEqual(r.stderr.decode().strip().splitlines(),
                         ["zrget: w/gone.bin: HTTP status 404 (Not Found)"])

    def test_new_download_replaces_longer_file(self):
        self.write("f.bin", b"\xff" * 5000)
        r = self.run_zrget("-q", "-o", "f.bin", self.url("f.bin", "size=1000"))
        self.assert_exit(r, EXIT_OK)
        self.assertEqual(r.stderr, b"")
        self.assert_file("f.bin", pattern(0, 1000))

    def test_range_to_stdout(self):
        r = self.run_zrget("-r", "100-199", self.url("r.bin", "size=1000"))
        self.assert_exit(r, EXIT_OK)
        self.assertTrue(r.stdout == pattern(100, 100))
        self.assertEqual(self.requests()[0][1].get("range"), "bytes=100-199")

    def test_resume_grows_file_to_full_size(self):
        self.write("c.bin", pattern(0, 4000))
        r = self.run_zrget("-c", "-o", "c.bin", self.url("c.bin", "size=300000"))
        self.assert_exit(r, EXIT_OK)
        self.assert_file("c.bin", pattern(0, 300000))
        self.assertEqual(self.requests()[0][1].get("range"), "bytes=4000-")
        # Continuing a whole file: the server refuses the range, and the file is complete.
        r = self.run_zrget("-c", "-o", "c.bin", self.url("c.bin", "size=300000"))
        self.assert_exit(r, EXIT_OK)
        self.assertIn(b"already complete", r.stderr)
        self.assert_file("c.bin", pattern(0, 300000))

    # --- conditional downloads -----------------------------------------------------------

    def test_not_modified_keeps_file(self):
        self.write("n.bin", b"old content")
        r = self.run_zrget("-z", "Sun, 06 Nov 1994 08:49:37 GMT", "-o", "n.bin", self.url("n.bin", "ims=304"))
        self.assert_exit(r, EXIT_NOT_MODIFIED)
        self.assertIn(b"not modified", r.stderr)
        self.assert_file("n.bin", b"old content")
        self.assertEqual(self.requests()[0][1].get("if-modified-since"), "Sun, 06 Nov 1994 08:49:37 GMT")

    def test_time_condition_from_file(self):
        # A modified resource replaces the file (cut to the new length); the date is the
        # reference file's modification time.
        self.write("ref", b"")
        os.utime(self.path("ref"), (1294027506, 1294027506))  # 2011-01-03 04:05:06 UTC
        self.write("m.bin", b"\xff" * 3000)
        r = self.run_zrget("-q", "-z", "ref", "-o", "m.bin", self.url("m.bin", "size=1000"))
        self.assert_exit(r, EXIT_OK)
        self.assert_file("m.bin", pattern(0, 1000))
        self.assertEqual(self.requests()[0][1].get("if-modified-since"), "Mon, 03 Jan 2011 04:05:06 GMT")
        r = self.run_zrget("-q", "-z", "2011-01-03T04:05:06Z", "-o", "m.bin", self.url("m.bin", "ims=304"))
        self.assert_exit(r, EXIT_NOT_MODIFIED)
        self.assertEqual(self.requests()[1][1].get("if-modified-since"), "Mon, 03 Jan 2011 04:05:06 GMT")
        # -z FILE -o FILE before FILE exists: a plain download.
        r = self.run_zrget("-q", "-z", "new.bin", "-o", "new.bin", self.url("new.bin", "ims=304&size=500"))
        self.assert_exit(r, EXIT_OK)
        self.assert_file("new.bin", pattern(0, 500))
        self.assertNotIn("if-modified-since", self.requests()[2][1])

    # --- failures ------------------------------------------------------------------------

    def test_http_status_is_printed(self):
        for status, reason in ((404, "HTTP status 404 (Not Found)"), (503, "HTTP status 503 (Service Unavailable)")):
            r = self.run_zrget("-q", "-o", "x.bin", self.url("x%d" % status, "status=%d" % status))
            self.assert_exit(r, EXIT_HTTP)
            self.assertEqual(r.stderr.decode().strip(), "zrget: x.bin: " + reason)
            self.assertFalse(os.path.exists(self.path("x.bin")))

    def test_network_failures(self):
        nobody = "http://127.0.0.1:%d/x.bin" % free_port()
        r = self.run_zrget("-q", "-o", "x.bin", nobody)
        self.assert_exit(r, EXIT_FAILED)
        self.assertIn(b"download failed", r.stderr)
        # A body cut short of its announced length is a failure (the library's), not a success.
        r = self.run_zrget("-q", self.url("cut.bin", "size=1000&cut=100"))
        self.assert_exit(r, EXIT_FAILED)
        self.assertIn(b"download failed", r.stderr)
        self.assertTrue(r.stdout == pattern(0, len(r.stdout)) and len(r.stdout) <= 100)

    def test_bad_arguments(self):
        url = self.url("a.bin")
        cases = [
            ([], "no URL given"),
            (["-x", url], "invalid option -- 'x'"),
            (["--frob", url], "unrecognized option '--frob'"),
            (["--ver", url], "option '--ver' is ambiguous"),
            (["-O", "f.bin", url], "-O names the file after the URL; use -o f.bin"),
            (["--json", url], "--json uses standard output"),
            (["--checksum", "sha-256=00", "-o", "f", url], "bad --checksum"),
            (["-r", "9-5", url], "bad range"),
            (["-z", "not a date", url], "neither a file nor a date"),
            (["https://127.0.0.1/x"], "not an http:// URL"),
            (["-O", "http://127.0.0.1/"], "no file name in URL"),
            (["-c", url], "-c needs a file"),
            (["-P", "d", url, url], "URL given twice"),
            (["-P", "d", self.url("a"), self.url("b/a.part")], "two URLs would write the same file"),
            (["-O", self.url("a%5Cb.txt")], "contains a directory separator (use -o FILE)"),
            (["-o", "adir", url], "adir is a directory (use -P DIR"),
        ]
        os.mkdir(self.path("adir"))
        for args, message in cases:
            r = self.run_zrget(*args)
            err = r.stderr.decode()
            self.assertEqual(r.returncode, EXIT_USAGE, "%r: %s" % (args, err))
            self.assertIn(message, err.splitlines()[0], repr(args))
            self.assertIn("--help", err, repr(args))
        self.assertEqual(self.requests(), [])
        r = self.run_zrget("--help")
        self.assert_exit(r, EXIT_OK)
        self.assertIn(b"Usage: zrget", r.stdout)
        # -z FILE cannot work against a server that wants an exact date match; the help says so.
        self.assertIn(b"exact match", r.stdout)
        self.assertIn(b"Limits", r.stdout)

    # --- existing files are safe ----------------------------------------------------------

    def test_failed_download_keeps_existing_file(self):
        # No answer that fails empties or damages the file; a body cut short stays in FILE.part.
        nobody = "http://127.0.0.1:%d/x.bin" % free_port()
        cases = [
            ("404", self.url("k1.bin", "status=404"), EXIT_HTTP, None),
            ("500", self.url("k2.bin", "status=500"), EXIT_HTTP, None),
            ("connection refused", nobody, EXIT_FAILED, None),
            ("cut part-way", self.url("k3.bin", "size=300000&cut=140000"), EXIT_FAILED, 140000),
        ]
        for name, url, code, kept in cases:
            self.write("keep.bin", b"precious")
            r = self.run_zrget("-q", "-o", "keep.bin", url)
            self.assertEqual(r.returncode, code, name + ": " + r.stderr.decode(errors="replace"))
            self.assert_file("keep.bin", b"precious")
            part = self.path("keep.bin.part")
            if kept is None:
                self.assertFalse(os.path.exists(part), name)
            else:
                with open(part, "rb") as f:
                    data = f.read()
                self.assertTrue(0 < len(data) <= kept and data == pattern(0, len(data)), name)
        # -c continues FILE.part from its size and moves it into place once complete.
        size = os.path.getsize(self.path("keep.bin.part"))
        r = self.run_zrget("-q", "-c", "-o", "keep.bin", self.url("k3.bin", "size=300000"))
        self.assert_exit(r, EXIT_OK)
        self.assert_file("keep.bin", pattern(0, 300000))
        self.assertFalse(os.path.exists(self.path("keep.bin.part")))
        self.assertEqual(self.requests()[-1][1].get("range"), "bytes=%d-" % size)

    def test_continue_checks_a_refused_range(self):
        # 416 to "bytes=SIZE-" says only that the resource has at most SIZE bytes: a .part that
        # is longer is never taken for the whole file.
        cases = [
            ("longer than the resource", bytes(200000), EXIT_FAILED, b"is longer than the resource"),
            ("exactly the resource", pattern(0, 131073), EXIT_OK, b"already complete"),
        ]
        for i, (name, data, code, message) in enumerate(cases):
            self.write("f%d.bin.part" % i, data)
            r = self.run_zrget("-c", "-o", "f%d.bin" % i, self.url("f%d.bin" % i, "size=131073"))
            self.assertEqual(r.returncode, code, name + ": " + r.stderr.decode(errors="replace"))
            self.assertIn(message, r.stderr, name)
            if code == EXIT_OK:
                self.assert_file("f%d.bin" % i, data)
                self.assertFalse(os.path.exists(self.path("f%d.bin.part" % i)), name)
            else:
                self.assertFalse(os.path.exists(self.path("f%d.bin" % i)), name)
                self.assert_file("f%d.bin.part" % i, data)

    def test_backslash_separates_directories(self):
        # The library takes '\\' as a separator on both builds; zrget names the file it wrote.
        r = self.run_zrget("--json", "-q", "-o", "x\\y.txt", self.url("y.txt", "size=10"))
        self.assert_exit(r, EXIT_OK)
        self.assertEqual(json.loads(r.stdout)["file"], "x/y.txt")
        self.assert_file("x/y.txt", pattern(0, 10))
        self.assertFalse(os.path.exists(self.path("x/y.txt.part")))

    # --- spellings users type -------------------------------------------------------------

    def test_usual_spellings(self):
        # Options after the URL, an abbreviation, --opt=value, -s, -L; a name with characters
        # outside any ANSI code page (the Windows build reads the wide command line).
        r = self.run_zrget(self.url("sp.bin", "size=1000"), "--out=gr\u00fc\u00df \u03a9\u65e5.bin", "-s", "-L")
        self.assert_exit(r, EXIT_OK)
        self.assertEqual(r.stderr, b"")
        self.assert_file("gr\u00fc\u00df \u03a9\u65e5.bin", pattern(0, 1000))
        r = self.run_zrget("-s", "-o", "-", self.url("so.bin", "size=2000"))
        self.assert_exit(r, EXIT_OK)
        self.assertTrue(r.stdout == pattern(0, 2000))
        # A URL with such characters goes out as UTF-8 %-escapes.
        r = self.run_zrget("-s", "-o", "-", self.url("m\u00fcnchen x\u20ac.bin", "size=20"))
        self.assert_exit(r, EXIT_OK)
        self.assertTrue(r.stdout == pattern(0, 20))
        self.assertEqual(self.requests()[-1][0],
                         "GET /t/%s/m%%C3%%BCnchen%%20x%%E2%%82%%AC.bin?size=20 HTTP/1.1" % self.token)
        r = self.run_zrget("-s", "--output-dir", "od", "-O", self.url("od.bin", "size=10"))
        self.assert_exit(r, EXIT_OK)
        self.assert_file("od/od.bin", pattern(0, 10))
        for args in (["-V"], ["/?"]):
            r = self.run_zrget(*args)
            self.assert_exit(r, EXIT_OK)
            self.assertRegex(r.stdout, rb"zrget, ZRInternet library|Usage: zrget")

    def test_input_list(self):
        with open(self.path("list.txt"), "w", encoding="utf-8") as f:
            f.write("# two downloads\n%s\n\n  %s -o \"named b.bin\"\r\n" % (
                self.url("a.bin", "size=1000"), self.url("b.bin", "size=2000")))
        r = self.run_zrget("-q", "-i", "list.txt", "-P", "in")
        self.assert_exit(r, EXIT_OK)
        self.assert_file("in/a.bin", pattern(0, 1000))
        self.assert_file("in/named b.bin", pattern(0, 2000))
        r = self.run_zrget("-q", "-i", "list.txt", "-i", "missing.txt")
        self.assert_exit(r, EXIT_USAGE)
        self.assertIn(b"cannot read the input list missing.txt", r.stderr)

    def test_bad_input_lines_are_skipped(self):
        # Each bad line is named by file and line and left out; the others download.
        with open(self.path("list.txt"), "w", encoding="utf-8") as f:
            f.write("%s\nnot a url\n%s\n%s -x\n" % (self.url("a.bin", "size=100"), self.url("b.bin", "size=200"),
                                                    self.url("c.bin", "size=300")))
        r = self.run_zrget("-q", "-i", "list.txt", "-P", "in")
        self.assert_exit(r, EXIT_USAGE)
        err = r.stderr.decode()
        self.assertIn("zrget: list.txt:2: not an http:// URL: 'not a url'", err)
        self.assertIn("zrget: list.txt:4: unknown option '-x'", err)
        self.assert_file("in/a.bin", pattern(0, 100))
        self.assert_file("in/b.bin", pattern(0, 200))
        self.assertFalse(os.path.exists(self.path("in/c.bin")))

    def test_parallel_bound(self):
        # -j 1: each queued download starts when the one before has ended.
        urls = [self.url(n, "size=1000") for n in ("a.bin", "b.bin", "c.bin")]
        r = self.run_zrget("-j", "1", "-P", "q", *urls)
        self.assert_exit(r, EXIT_OK)
        err = r.stderr.decode()
        self.assertIn("3 downloads, 1 at a time (-j); the others are queued", err)
        self.assertLess(err.index("q/a.bin: done"), err.index("q/b.bin: "))
        self.assertLess(err.index("q/b.bin: done"), err.index("q/c.bin: "))
        for name in ("a.bin", "b.bin", "c.bin"):
            self.assert_file("q/" + name, pattern(0, 1000))

    @POSIX_ONLY
    def test_long_list_within_few_descriptors(self):
        # Twenty at once need more descriptors than 32; five at a time (the default) do not.
        import resource
        with open(self.path("list.txt"), "w") as f:
            f.write("".join("%s\n" % self.url("n%d.bin" % i, "size=10") for i in range(20)))
        limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (32, 32))
        r = subprocess.run([self.zrget, "-q", "-i", "list.txt", "-P", "n"], cwd=self.dir, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=90, preexec_fn=limit)
        self.assert_exit(r, EXIT_OK)
        for i in range(20):
            self.assert_file("n/n%d.bin" % i, pattern(0, 10))

    @POSIX_ONLY
    def test_input_list_from_stdin(self):
        r = subprocess.run([self.zrget, "-q", "-i", "-"], cwd=self.dir, input=(self.url("c.bin", "size=100") + "\n").encode(),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assert_exit(r, EXIT_OK)
        self.assert_file("c.bin", pattern(0, 100))

    # --- retries and time limits ----------------------------------------------------------

    def test_retry(self):
        # Each attempt continues after the bytes on disk; only failures and 408/429/5xx retry;
        # the exit code is the last attempt's.
        cases = [
            ("cut twice", "size=300000&cut=100000", 3, EXIT_OK, [None, "bytes=100000-", "bytes=200000-"], []),
            ("cut twice, window", "size=300000&cut=100000", 3, EXIT_OK,
             [None, "bytes=100000-", "bytes=200000-"], ["--window"]),
            ("503 then 200", "seq=503,200&size=1000", 2, EXIT_OK, [None, None], []),
            ("404 is final", "seq=404", 3, EXIT_HTTP, [None] * 4, []),  # the library's own resends
            ("out of retries", "seq=503", 1, EXIT_HTTP, [None, None], []),
        ]
        for name, query, retries, code, ranges, extra in cases:
            token = self.token
            self.token = "zrget-" + uuid.uuid4().hex[:12]
            r = self.run_zrget("--retry", str(retries), "--retry-delay", "0.2", "-o", name.replace(" ", "_"),
                               *extra, self.url("r.bin", query))
            self.assertEqual(r.returncode, code, name + ": " + r.stderr.decode(errors="replace"))
            self.assertEqual([h.get("range") for _, h in self.requests()], ranges, name)
            if code == EXIT_OK and "size=300000" in query:
                self.assert_file(name.replace(" ", "_"), pattern(0, 300000))
                self.assertEqual(r.stderr.count(b"retrying in 0.2 s"), 2, name)
            self.token = token

    def test_retry_delay_doubles_by_default(self):
        began = time.monotonic()
        r = self.run_zrget("-q", "--retry", "2", "-o", "d.bin", self.url("d.bin", "status=503"))
        self.assert_exit(r, EXIT_HTTP)
        # 1 s, then 2 s
        self.assertGreaterEqual(time.monotonic() - began, 3.0)
        self.assertEqual(len(self.requests()), 3)

    def test_max_time_stops_download(self):
        began = time.monotonic()
        r = self.run_zrget("-q", "--max-time", "1.5", "-o", "m.bin", self.url("m.bin", "size=5000000"))
        elapsed = time.monotonic() - began
        # A status of its own: a script tells a time-out from Ctrl-C.
        self.assert_exit(r, EXIT_TIMED_OUT)
        self.assertIn(b"m.bin: timed out: stopped after 1.5 s", r.stderr)
        self.assertGreaterEqual(elapsed, 1.5)
        self.assertLess(elapsed, 1.5 + 3.0 + 3)  # the removal is bounded by the 3000 ms stop
        self.assertFalse(os.path.exists(self.path("m.bin")))
        with open(self.path("m.bin.part"), "rb") as f:
            data = f.read()
        self.assertTrue(len(data) < 5000000 and data == pattern(0, len(data)))
        # The limit also ends the wait before a retry, at once.
        began = time.monotonic()
        r = self.run_zrget("--retry", "3", "--retry-delay", "30", "--max-time", "1.5", "-o", "w.bin",
                           self.url("w.bin", "status=503"))
        elapsed = time.monotonic() - began
        self.assert_exit(r, EXIT_TIMED_OUT)
        self.assertIn(b"w.bin: HTTP status 503 (Service Unavailable); retrying in 30 s", r.stderr)
        self.assertIn(b"w.bin: timed out: stopped after 1.5 s", r.stderr)
        self.assertGreaterEqual(elapsed, 1.5)
        self.assertLess(elapsed, 1.5 + 4)
        self.assertEqual(len([line for line, _ in self.requests() if "/w.bin" in line]), 1)
        self.assertFalse(os.path.exists(self.path("w.bin")))

    # --- checksums, log and report --------------------------------------------------------

    def test_checksum(self):
        import hashlib
        body = pattern(0, 200000)
        good = hashlib.sha256(body).hexdigest()
        r = self.run_zrget("--checksum", "sha-256=" + good.upper(), "-o", "c.bin", self.url("c.bin", "size=200000"))
        self.assert_exit(r, EXIT_OK)
        self.assertIn(b"SHA-256 verified", r.stderr)
        # A body that fails the check never replaces the file there; it is kept beside it.
        wrong = "0" * 40
        self.write("d.bin", b"the good old file")
        r = self.run_zrget("-q", "--checksum", "sha-1=" + wrong, "-o", "d.bin", self.url("d.bin", "size=200000"))
        self.assert_exit(r, EXIT_FAILED)
        err = r.stderr.decode()
        self.assertIn("SHA-1 mismatch: expected " + wrong + ", got " + hashlib.sha1(body).hexdigest(), err)
        self.assertIn("kept in d.bin.part", err)
        self.assert_file("d.bin", b"the good old file")
        self.assert_file("d.bin.part", body)

    def test_verbose_log(self):
        for mode in ([], ["--window"]):
            self.check_verbose_log(mode)

    def check_verbose_log(self, mode):
        r = self.run_zrget("-v", *mode, "-o", "v.bin", self.url("v%d.bin" % len(mode), "size=300000"))
        self.assert_exit(r, EXIT_OK)
        lines = r.stderr.decode().splitlines()
        events = [re.match(r"\[\s*(\d+)\.(\d{3})\] v\.bin: (.*)", line) for line in lines]
        events = [(int(m.group(1)) * 1000 + int(m.group(2)), m.group(3)) for m in events if m]
        texts = [t for _, t in events]
        self.assertEqual(texts, ["begin", "content length 300000", "progress 0 of 300000 (+0)",
                                 "progress 131072 of 300000 (+131072)", "progress 262144 of 300000 (+131072)",
                                 "progress 300000 of 300000 (+37856)",
                                 "complete 0 HTTP_RESULT_OK (the body was received completely)"])
        stamps = [ms for ms, _ in events]
        self.assertEqual(stamps, sorted(stamps))
        # The library's pacing shows: a read every 500 ms.
        progress = [ms for ms, t in events if t.startswith("progress")]
        for a, b in zip(progress[1:], progress[2:]):
            self.assertGreaterEqual(b - a, 400)
        self.assertEqual(lines[-1], "zrget: v.bin: done, 293 KiB in 0:02")

    def test_library_trace(self):
        # -v: the library's lines beside zrget's own; the redirect and the resend show there.
        target = self.url("t.bin", "seq=404,200&size=10")
        location = urllib.parse.quote(target, safe=":/")
        r = self.run_zrget("-v", "-o", "t.bin", self.url("r", "status=302&location=" + location))
        self.assert_exit(r, EXIT_OK)
        text = r.stderr.decode().replace("\r\n", "\n")
        trace = r"(?m)^\d+\.\d{3} t\d+ #1 "
        self.assertRegex(text, trace + "redirect Location %s resolved to %s$" % (re.escape(target), re.escape(target)))
        self.assertRegex(text, trace + "resend after 404, 2 more left$")
        self.assertRegex(text, r"(?m)^\[\s*\d+\.\d{3}\] t\.bin: complete 0 ")
        # --trace FILE: the lines go to the file, none to standard error.
        r = self.run_zrget("-q", "--trace", "trace.log", "-o", "u.bin", self.url("u.bin", "size=10"))
        self.assert_exit(r, EXIT_OK)
        self.assertNotRegex(r.stderr.decode(), trace)
        with open(self.path("trace.log"), encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertRegex(lines[0], trace + "start notify url %s save \\S*u\\.bin\\.part " %
                         re.escape(self.url("u.bin", "size=10")))
        self.assertTrue(any(re.match(trace + "complete 0 ok$", line) for line in lines), lines)

    def test_json_report(self):
        r = self.run_zrget("--json", "-q", "-P", "j", self.url("ok.bin", "size=1000"), self.url("no.bin", "status=404"))
        self.assert_exit(r, EXIT_HTTP)
        reports = [json.loads(line) for line in r.stdout.decode().splitlines()]
        self.assertEqual(len(reports), 2)
        for report in reports:
            report["file"] = report["file"].replace("\\", "/")  # Windows names files with backslashes
        ok, no = reports
        self.assertEqual((ok["url"], ok["file"], ok["result"], ok["result_name"], ok["http_status"], ok["bytes"],
                          ok["exit_code"]), (self.url("ok.bin", "size=1000"), "j/ok.bin", 0, "HTTP_RESULT_OK", None,
                                             1000, EXIT_OK))
        self.assertEqual((no["file"], no["result"], no["result_name"], no["http_status"], no["bytes"], no["exit_code"]),
                         ("j/no.bin", 404, "HTTP_STATUS", 404, 0, EXIT_HTTP))
        self.assertGreater(ok["seconds"], 0.5)

    # --- servers that ignore Range --------------------------------------------------------

    def test_range_ignored_by_server(self):
        # The whole resource comes back with 200; the library keeps the asked part and reports
        # OK, zrget follows it and counts the part's own bytes.
        r = self.run_zrget("-r", "1000-1999", self.url("r.bin", "size=1048583&range=ignore"))
        self.assert_exit(r, EXIT_OK)
        self.assertTrue(r.stdout == pattern(1000, 1000))
        err = r.stderr.decode()
        self.assertEqual(err.count("the server ignored the range"), 1)
        self.assertNotIn("of 1048583", err)
        self.assertIn("done, 1000 B", err)
        # bytes=0-0 answered with the whole file (as some servers do): one byte is the part.
        r = self.run_zrget("-r", "0-0", self.url("r.bin", "size=1048583&range=ignore"))
        self.assert_exit(r, EXIT_OK)
        self.assertTrue(r.stdout == pattern(0, 1))
        err = r.stderr.decode()
        self.assertEqual(self.requests()[-1][1].get("range"), "bytes=0-0")
        self.assertEqual(err.count("the server ignored the range"), 1)
        self.assertNotIn("of 1048583", err)
        self.assertIn("done, 1 B", err)
        # -c: the progress shows the file's own length, not the old size plus the whole body.
        self.write("c.bin", pattern(0, 300000))
        r = self.run_zrget("-c", "-o", "c.bin", self.url("c.bin", "size=1048576&range=ignore"))
        self.assert_exit(r, EXIT_OK)
        err = r.stderr.decode()
        self.assertEqual(err.count("the server ignored the range"), 1)
        totals = set(re.findall(r"c\.bin: \d+ of (\d+) bytes", err))
        self.assertEqual(totals, {"1048576"})
        self.assert_file("c.bin", pattern(0, 1048576))

    # --- stopping and pausing ------------------------------------------------------------

    @POSIX_ONLY
    def test_interrupt_stops_downloads(self):
        proc = self.start_zrget("-P", "i", self.url("big1.bin", "size=5000000"), self.url("big2.bin", "size=5000000"),
                                self.url("gone.bin", "status=404"))
        stderr = StderrReader(proc.stderr)
        stderr.wait_for(b"gone.bin: HTTP status 404")
        stderr.wait_for(b"of 5000000 bytes")
        time.sleep(0.6)
        began = time.monotonic()
        proc.send_signal(signal.SIGINT)
        err = stderr.rest(proc)
        # The run's status is the signal's, not the 404's that ended before it.
        self.assertEqual(proc.returncode, EXIT_SIGNAL + signal.SIGINT, err.decode(errors="replace"))
        # Each download is removed and reports stopped; the removal is bounded per download.
        self.assertLess(time.monotonic() - began, 2 * 3.0 + 2)
        self.assertEqual(err.count(b": stopped"), 2)
        for name in ("i/big1.bin", "i/big2.bin"):
            # What arrived stays in FILE.part, for -c.
            self.assertFalse(os.path.exists(self.path(name)))
            with open(self.path(name + ".part"), "rb") as f:
                data = f.read()
            self.assertLess(len(data), 5000000)
            self.assertTrue(data == pattern(0, len(data)), name + ": the part written is wrong")

    @POSIX_ONLY
    def test_finished_file_in_place_when_a_signal_ends_the_run(self):
        # A download is renamed into place as it finishes, not when the run ends; SIGTERM and
        # SIGHUP stop the others as Ctrl-C does, their parts kept.
        for sig in (signal.SIGTERM, signal.SIGHUP):
            d = "d%d" % sig
            proc = self.start_zrget("-P", d, self.url("small%d.bin" % sig, "size=1000"),
                                    self.url("big%d.bin" % sig, "size=5000000"))
            stderr = StderrReader(proc.stderr)
            stderr.wait_for(b"small%d.bin: done" % sig)
            self.assert_file("%s/small%d.bin" % (d, sig), pattern(0, 1000))
            self.assertFalse(os.path.exists(self.path("%s/small%d.bin.part" % (d, sig))))
            proc.send_signal(sig)
            err = stderr.rest(proc)
            self.assertEqual(proc.returncode, EXIT_SIGNAL + sig, err.decode(errors="replace"))
            self.assertIn(b"big%d.bin: stopped" % sig, err)
            self.assertTrue(os.path.exists(self.path("%s/big%d.bin.part" % (d, sig))))
            self.assertFalse(os.path.exists(self.path("%s/big%d.bin" % (d, sig))))

    @POSIX_ONLY
    def test_binary_body_refused_on_a_terminal(self):
        # As curl: a body with a NUL byte does not go to a terminal unless -o - asks for it.
        import pty
        cases = [
            ("binary", [], "size=1000", EXIT_FAILED),
            ("binary asked for", ["-o", "-"], "size=1000", EXIT_OK),
            ("text", [], "body=hello%20world", EXIT_OK),
        ]
        for i, (name, args, query, code) in enumerate(cases):
            master, slave = pty.openpty()
            try:
                r = subprocess.run([self.zrget, *args, self.url("t%d.bin" % i, query)], cwd=self.dir,
                                   stdin=subprocess.DEVNULL, stdout=slave, stderr=subprocess.PIPE, timeout=60)
            finally:
                os.close(slave)
                os.close(master)
            self.assertEqual(r.returncode, code, name + ": " + r.stderr.decode(errors="replace"))
            if code == EXIT_FAILED:
                self.assertIn(b"binary output can mess up your terminal", r.stderr, name)

    @DIRECT_PIPE_ONLY
    def test_closed_stdout_fails_quickly(self):
        proc = self.start_zrget("-q", self.url("p.bin", "size=5000000"))
        self.assertEqual(len(proc.stdout.read(10)), 10)
        proc.stdout.close()
        began = time.monotonic()
        err = proc.stderr.read()
        proc.wait(timeout=30)
        self.assertEqual(proc.returncode, EXIT_FAILED, err.decode(errors="replace"))
        self.assertIn(b"cannot write to standard output", err)
        self.assertLess(time.monotonic() - began, 6)

    @POSIX_ONLY
    def test_pause_and_resume_from_terminal(self):
        import pty
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        proc = self.start_zrget("-o", "p.bin", self.url("p.bin", "size=800000"), stdin=slave)
        os.close(slave)
        stderr = StderrReader(proc.stderr)
        stderr.wait_for(b"of 800000 bytes")
        os.write(master, b"p\n")
        stderr.wait_for(b"zrget: paused")
        time.sleep(0.8)  # a read that was under way when the pause came may still land
        size = os.path.getsize(self.path("p.bin.part"))
        time.sleep(1.5)
        self.assertEqual(os.path.getsize(self.path("p.bin.part")), size, "the file grew while paused")
        self.assertLess(size, 800000)
        os.write(master, b"p\n")
        err = stderr.rest(proc)
        self.assertEqual(proc.returncode, EXIT_OK, err.decode(errors="replace"))
        self.assertIn(b"zrget: resumed", err)
        self.assert_file("p.bin", pattern(0, 800000))

    @POSIX_ONLY
    @unittest.skipUnless(shutil.which("tmux"), "needs tmux")
    def test_terminal_display_while_paused(self):
        # The display in a real terminal: while paused the line says "paused" with neither rate
        # nor ETA, and after resuming the rate is that of the time the download ran.
        import shlex
        tmux = ["tmux", "-L", self.token, "-f", os.devnull]
        command = "%s -o t.bin %s; echo EXIT=$? > rc" % (shlex.quote(self.zrget), shlex.quote(self.url("t.bin", "size=1500000")))
        subprocess.run(tmux + ["new-session", "-d", "-x", "150", "-y", "12", "-c", self.dir, command], check=True)
        self.addCleanup(subprocess.run, tmux + ["kill-server"], stderr=subprocess.DEVNULL)

        def line():
            screen = subprocess.run(tmux + ["capture-pane", "-p"], stdout=subprocess.PIPE, check=True).stdout.decode()
            found = [l for l in screen.splitlines() if l.startswith("t.bin ")]
            return found[-1] if found else ""

        def wait_for(test, what, timeout=20):
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                text = line()
                if test(text):
                    return text
                time.sleep(0.05)
            self.fail("no %s on the terminal; last line: %r" % (what, line()))

        def rate(text):
            m = re.search(r"([\d.]+) (B|KiB|MiB)/s", text)
            return float(m.group(1)) * {"B": 1, "KiB": 1024, "MiB": 1 << 20}[m.group(2)] if m else 0

        before = rate(wait_for(lambda t: "ETA" in t and rate(t) > 0, "rate and ETA"))
        subprocess.run(tmux + ["send-keys", "p", "Enter"], check=True)
        paused = wait_for(lambda t: "paused" in t, "pause")
        self.assertNotIn("/s", paused)
        self.assertNotIn("ETA", paused)
        time.sleep(3)  # long enough that a rate over wall time would have fallen to a fraction
        self.assertIn("paused", line())
        subprocess.run(tmux + ["send-keys", "p", "Enter"], check=True)
        after = wait_for(lambda t: "paused" not in t and "/s" in t, "resumed display")
        if "done" not in after:
            self.assertGreaterEqual(rate(after), before * 0.5, "rate after resuming: %r (before: %.0f B/s)" % (after, before))
            eta = re.search(r"ETA (\d+):(\d\d)", after)
            if eta:
                self.assertLessEqual(int(eta.group(1)) * 60 + int(eta.group(2)), 15, after)
        deadline = time.monotonic() + 30
        while not os.path.exists(self.path("rc")) and time.monotonic() < deadline:
            time.sleep(0.1)
        with open(self.path("rc")) as f:
            self.assertEqual(f.read().strip(), "EXIT=0")
        self.assert_file("t.bin", pattern(0, 1500000))

    # --- the runner's known fault ------------------------------------------------------------

    def test_wine_exit_faults_pass_only_their_signature(self):
        global RUNNER
        note = b"/src/scripts/wine-run: line 96:  9020 Killed                  wine \"$@\"\n"
        last = b"zrget: m.bin: timed out: stopped after 1.5 s\n"
        segv = note.replace(b"Killed            ", b"Segmentation fault")
        cases = [
            (137, last + note, last),
            (137, note, b""),
            (137, last + note + b"\n", last),
            (0, last, None),
            (139, last + segv, last),
            (139, last + b"wine client error:0124: sendmsg: Bad file descriptor\n" + segv, last),
            (139, b"wine: Unhandled page fault\n" + last + segv, None),
            (139, last + note, None),
            (137, last + segv, None),
            (137, last, None),  # killed by someone else: no note of the shell's
            (137, b"zrget: m.bin: tim" + note, None),  # cut short mid-line
            (137, b"wine: Unhandled page fault\n" + last + note, None),
            (137, b"wine client error:0124: sendmsg: Bad file descriptor\n" + note, None),
            (137, note + last, None),
        ]
        saved, RUNNER = RUNNER, ["wine-run"]
        try:
            for rc, err, own in cases:
                self.assertEqual(strip_exit_kill(rc, err), own, (rc, err))
            RUNNER = []
            self.assertIsNone(strip_exit_kill(137, last + note))
        finally:
            RUNNER = saved


class StderrReader:
    """Reads a child's stderr without blocking past a deadline; keeps what it has read."""

    def __init__(self, stream):
        self.fd = stream.fileno()
        self.seen = b""

    def wait_for(self, text, timeout=20):
        import select
        deadline = time.monotonic() + timeout
        start = len(self.seen)
        while text not in self.seen[start:]:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                raise AssertionError("no %r within %ss in:\n%s" % (text, timeout, self.seen.decode(errors="replace")))
            chunk = os.read(self.fd, 4096)
            if not chunk:
                raise AssertionError("stderr ended without %r:\n%s" % (text, self.seen.decode(errors="replace")))
            self.seen += chunk

    def rest(self, proc, timeout=30):
        """Everything the child writes to stderr until it exits, after what was seen."""
        _, err = proc.communicate(timeout=timeout)
        return self.seen + err


def main():
    if sys.argv[1:] == ["--list"]:
        loader = unittest.TestLoader()
        for name in loader.getTestCaseNames(ZrgetCli):
            print("ZrgetCli." + name)
        return 0
    return unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]], exit=False).result.wasSuccessful() ^ 1


if __name__ == "__main__":
    sys.exit(main())
