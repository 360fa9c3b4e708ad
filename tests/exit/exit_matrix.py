#!/usr/bin/env python3
"""Runs the exit and unload matrix: zr_exit_probe for every stage and way out, many times and in
parallel, and checks each run: exit code 0, no sanitizer report, no hang, and a prompt exit.

A run is one process; each combination runs --count times (or until --time-limit is spent),
--jobs at a time, so that races between the process's end and the library's threads show up."""
import argparse
import concurrent.futures
import itertools
import os
import subprocess
import sys
import threading
import time

STAGES = ["none", "status", "body", "paused", "readpending", "closing", "reaped", "chain"]
MODES = ["return", "exit", "unload", "cycle", "calls"]
# What scripts/wine-run prints for Wine's own crash at the end of a run that passed.
KNOWN_FAULT = "passed with a known platform fault"
REPORTS = ("Sanitizer", "runtime error:", "LeakSanitizer", "terminate called", "FAIL", "Segmentation")


def wine_path(path):
    """The path as a Windows program under Wine sees it (drive Z: is the Linux root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_one(args, stage, mode):
    module = wine_path(args.module) if args.wine else args.module
    command = (args.wine or []) + [args.probe, module, stage, mode, str(args.rounds)]
    started = time.monotonic()
    env = dict(os.environ)
    if args.wine:
        # The probe's last line; Wine's known crash after it does not fail the run (scripts/wine-run).
        env["ZR_WINE_LAST_LINE"] = "^ending [0-9]+$"
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, errors="replace", env=env)
    ending = []
    output = []

    def read_stdout():
        for line in process.stdout:
            output.append(line)
            if line.startswith("ending "):
                ending.append(int(line.split()[1]) / 1000.0)

    errors = []
    reader = threading.Thread(target=read_stdout)
    error_reader = threading.Thread(target=lambda: errors.append(process.stderr.read()))
    reader.start()
    error_reader.start()
    try:
        process.wait(timeout=args.timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        reader.join()
        error_reader.join()
        return f"{stage}/{mode}: hung (no end within {args.timeout} s): {''.join(output)[-500:]}"
    reader.join()
    error_reader.join()
    stderr = "".join(errors)
    ended = time.monotonic()
    text = "".join(output) + stderr
    if process.returncode != 0:
        return f"{stage}/{mode}: exit code {process.returncode}: {text[-2000:]}"
    for word in REPORTS:
        if word in text:
            return f"{stage}/{mode}: report '{word}': {text[-2000:]}"
    if not ending:
        return f"{stage}/{mode}: never reached its end: {text[-500:]}"
    # Wall time less the probe's own time before its way out: the end, plus the process's start.
    took = ended - started - ending[0]
    if took * 1000 > args.exit_bound_ms:
        return f"{stage}/{mode}: the process took {took * 1000:.0f} ms to end (bound {args.exit_bound_ms} ms)"
    if KNOWN_FAULT in stderr:
        print(f"{stage}/{mode}: {KNOWN_FAULT}: {stderr.strip()[-300:]}", flush=True)
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--wine", nargs="+", help="the runner of Windows programs and its arguments")
    parser.add_argument("--count", type=int, default=3, help="runs of each combination")
    parser.add_argument("--rounds", type=int, default=3, help="load/unload rounds of mode cycle")
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--time-limit", type=float, default=120, help="seconds; no new runs after it")
    parser.add_argument("--timeout", type=float, default=60, help="seconds one run may take")
    parser.add_argument("--exit-bound-ms", type=float, default=2500,
                        help="the process's start and end together (a 3000 ms stop per download exceeds it)")
    parser.add_argument("--stages", default=",".join(STAGES))
    parser.add_argument("--modes", default=",".join(MODES))
    args = parser.parse_args()

    combos = list(itertools.product(args.stages.split(","), args.modes.split(",")))
    runs = [combo for _ in range(args.count) for combo in combos]
    deadline = time.monotonic() + args.time_limit
    failures = []
    done = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        pending = set()
        queue = iter(runs)
        while True:
            while len(pending) < args.jobs and time.monotonic() < deadline:
                combo = next(queue, None)
                if combo is None:
                    break
                pending.add(pool.submit(run_one, args, *combo))
            if not pending:
                break
            finished, pending = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED)
            for future in finished:
                done += 1
                result = future.result()
                if result:
                    failures.append(result)
                    print(result, flush=True)
    print(f"{done} runs of {len(runs)} ({len(combos)} combinations), {len(failures)} failed")
    if done < min(len(runs), len(combos)):
        print("the time limit ended the matrix before every combination ran")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
