"""Running measured processes: wall time, CPU and peak RSS of each, with a time-out."""

import os
import signal
import subprocess
import threading
import time


class Finished:
    def __init__(self, argv, status, usage, started, ended):
        self.argv = argv
        self.status = status            # exit code, or -signal
        self.cpu_s = usage.ru_utime + usage.ru_stime if usage else float("nan")
        self.maxrss_kib = usage.ru_maxrss if usage else 0
        self.wall_s = ended - started


def run_all(commands, timeout_s):
    """Starts every command at once and waits for all of them.

    commands: list of (argv, stdout_path); stdout is appended to the path (None: discarded).
    A command still running after timeout_s is killed (status -9). Returns [Finished] in order.
    """
    procs = {}
    started = {}
    try:
        for i, (argv, stdout_path) in enumerate(commands):
            out = open(stdout_path, "ab") if stdout_path else subprocess.DEVNULL
            try:
                p = subprocess.Popen(argv, stdout=out)
            finally:
                if stdout_path:
                    out.close()
            procs[p.pid] = (i, p)
            started[p.pid] = time.monotonic()
    except OSError:
        # Could not start them all (process or file limits): end those that did start.
        _kill_all(procs)
        for _, p in procs.values():
            p.wait()
        raise
    results = [None] * len(commands)
    pending = set(procs)
    # A timer, not polling, so that waiting costs no CPU beside the measured processes.
    timer = threading.Timer(timeout_s, _kill_all, args=(pending,))
    timer.daemon = True
    timer.start()
    finished = False
    try:
        while pending:
            pid, status, usage = os.wait4(-1, 0)
            if pid not in procs:
                continue
            ended = time.monotonic()
            i, p = procs[pid]
            p.returncode = os.waitstatus_to_exitcode(status)
            pending.discard(pid)
            results[i] = Finished(commands[i][0], p.returncode, usage, started[pid], ended)
        finished = True
    finally:
        timer.cancel()
        if not finished:  # interrupted: leave no measured process behind
            _kill_all(pending)
    return results


def _kill_all(pids):
    for pid in list(pids):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
