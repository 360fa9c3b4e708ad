#!/usr/bin/env python3
"""Runs the scenario client (zr_scenarios) of one build and compares transcripts.

The client prints what each run saw (notifications, its own actions). This driver adds, per
run, the requests that the test server logged for the run's token (request line without the
token, headers but Host) and what the save file holds on disk, as runs of classified bytes: body[a,b) for the server's pattern at its own offset, fill
for the 0xEE bytes the client wrote beforehand, zero, other. The result is a transcript that is
the same on every machine and for both builds.

  scenarios.py run --client EXE --module LIB --state server.json --out DIR
                   [--wine RUNNER...] [--expected FILE]
      runs one build; writes DIR/transcript.txt; compares with FILE when given.
  scenarios.py compare --posix-info JSON --windows DIR --state server.json --out DIR
                       --expected FILE
      runs the POSIX build's client (named in JSON) and compares its transcript with the
      Windows one in DIR/transcript.txt, run by run. A run may differ only where FILE gives
      the POSIX build a variant of its own ("== <run> [posix]", with the reason in a '#'
      comment beside it: a deliberate safe form, or a known difference still open) and each
      build shows exactly its own form.

With --cases FOLDER the client also runs the case files (tests/cases) that give a server
script, as runs "case-<name>", in a client process of their own. Their expected blocks come
from the case files (the client prints them with --expect): the notifications, the request
heads of the case's <protocol> (request lines and headers, Host left out as everywhere in the
transcripts) or else the number of requests and their Range header, and the disk line.
"""
import argparse
import difflib
import json
import os
import re
import shutil
import subprocess
import sys
import uuid

CLIENT_TIMEOUT_S = 120


def load_state(path):
    with open(path) as f:
        return json.load(f)


def wine_path(path):
    """The path as a Windows program under Wine sees it (drive Z: is the Linux root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def cases_args(cases, wine):
    if not cases:
        return []
    return ["--cases", wine_path(cases) if wine else os.path.abspath(cases)]


def client_output(cmd):
    """The output of a client run that only lists; its complaint about bad case files ends
    the run."""
    done = subprocess.run(cmd, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          timeout=CLIENT_TIMEOUT_S)
    if done.returncode != 0:
        sys.stderr.write(done.stderr)
        raise SystemExit(f"client failed with exit code {done.returncode}: {' '.join(cmd)}")
    return done.stdout


def run_client(client, module, state, out, token, wine, cases):
    """Runs the scenario table: the shared scenarios in one client process, the case files in
    another, each isolated one in a process of its own. Returns the joined output and the
    folder of the save files."""
    if os.path.isdir(out):
        shutil.rmtree(out)
    files = os.path.join(out, "files")
    os.makedirs(files)
    prefix = wine or []
    listed = client_output(prefix + [client, "--list"] + cases_args(cases, wine))
    names = [line.split() for line in listed.splitlines() if line.strip()]
    groups = [("shared", [n for n, kind in names if kind == "shared"])]
    if any(kind == "cases" for _, kind in names):
        groups += [("cases", [n for n, kind in names if kind == "cases"])]
    groups += [(n, [n]) for n, kind in names if kind == "isolated"]
    if wine:
        args = ["--module", wine_path(module), "--dir", wine_path(files) + "\\"]
    else:
        args = ["--module", module, "--dir", files + "/"]
    args += ["--port", str(state["port"]), "--token", token] + cases_args(cases, wine)
    output, unloads = [], []
    for i, (name, group) in enumerate(groups):
        text = run_one(prefix + [client] + args + ["--only", ",".join(group)], out, i)
        lines = text.splitlines()
        # The header (version line) once, from the first process; each process's unload at
        # the end, under the name of its group; anything else before the first run (Wine's
        # report of a fault) as a block of its own.
        unloads += [f"  {name} {l}" for l in lines if l.startswith("unload ")] or [f"  {name} no unload"]
        lines = [l for l in lines if not l.startswith("unload ")]
        first = next((k for k, l in enumerate(lines) if l.startswith("== ")), len(lines))
        preamble = [l for l in lines[:first] if not l.startswith("version ")]
        output += [l for l in lines[:first] if l.startswith("version ") and i == 0]
        if preamble:
            output += [f"== {name} fault"] + ["  " + l for l in preamble]
        output += lines[first:]
    return "\n".join(output + ["== unload"] + unloads) + "\n", files


def run_one(cmd, out, index):
    # Files, not pipes: a helper process that Wine starts for the client (its desktop) inherits
    # them and may outlive it, and a pipe would then stay open until that helper ends.
    out_path = os.path.join(out, f"client{index}.out")
    err_path = os.path.join(out, f"client{index}.err")
    with open(out_path, "w") as stdout, open(err_path, "w") as stderr:
        code = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                              timeout=CLIENT_TIMEOUT_S).returncode
    with open(out_path) as f:
        output = f.read()
    with open(err_path) as f:
        errors = f.read()
    if code != 0:
        sys.stderr.write(errors)
        raise SystemExit(f"client failed with exit code {code}: {' '.join(cmd)}")
    if not output.rstrip().endswith(("unload ok", "unload failed")):
        # The client died on the way (Wine prints its fault report into the output).
        print(f"client did not finish: {' '.join(cmd)}\n{errors[-2000:]}\n{output[-6000:]}")
    return output


def read_log(log_dir, token):
    """Requests logged under token: (connection, request line, [headers]) in arrival order."""
    path = os.path.join(log_dir, token + ".log")
    requests, conn, line, headers = [], None, None, []
    if not os.path.exists(path):
        return requests
    with open(path, encoding="utf-8", errors="replace") as f:
        for raw in f:
            raw = raw.rstrip("\n")
            key, _, value = raw.partition(" ")
            if key == "conn":
                conn, line, headers = value, None, []
            elif key == "line":
                line = value
            elif key == "header":
                headers.append(value)
            elif key == "end":
                requests.append((conn, line, headers))
    return requests


def classify(data):
    """Runs of classified bytes; an ambiguous byte joins the class that runs on longest."""
    tests = {"body": lambda i: data[i] == i % 251, "fill": lambda i: data[i] == 0xEE,
             "zero": lambda i: data[i] == 0, "other": lambda i: True}

    def fits(cls, i):
        return tests[cls](i)

    runs, i, n = [], 0, len(data)
    while i < n:
        best, best_end = None, i
        for cls in ("body", "fill", "zero", "other"):
            if not fits(cls, i):
                continue
            j = i + 1
            if cls == "other":
                while j < n and not any(fits(c, j) for c in ("body", "fill", "zero")):
                    j += 1
            else:
                while j < n and fits(cls, j):
                    j += 1
            if j > best_end:
                best, best_end = cls, j
        if runs and runs[-1][0] == best:
            runs[-1] = (best, runs[-1][1], best_end)
        else:
            runs.append((best, i, best_end))
        i = best_end
    return " ".join(f"{c}[{a},{b})" for c, a, b in runs) or "empty"


def canonical(raw, files, state):
    """The client's output with requests and disk contents added after each run's events,
    tokens and the server's port taken out."""
    log_dir, port = state["log_dir"], str(state["port"])
    out, tail = [], []
    for line in raw.splitlines() + ["== end"]:
        if line.startswith("token "):
            token = line.split(" ", 1)[1]
            requests = read_log(log_dir, token)
            # Connections are not compared: the client's pool is process-wide, so which
            # connection a request takes depends on the runs around it.
            for _, req, headers in requests:
                req = req.replace("/t/" + token, "").replace(port, "{port}")
                tail.append(f"  request {req}")
                tail.extend(f"    {h}" for h in headers if not h.lower().startswith("host:"))
            if not requests:
                tail.append("  request none")
        elif line.startswith("file "):
            path = os.path.join(files, line.split(" ", 1)[1])
            if os.path.exists(path):
                with open(path, "rb") as f:
                    data = f.read()
                tail.append(f"  disk {len(data)} bytes: {classify(data)}")
            else:
                tail.append("  disk absent")
        elif line.startswith("== "):
            out.extend(tail)
            tail = []
            if line != "== end":
                out.append(line)
        else:
            out.append(line)
    return "\n".join(out) + "\n"


POSIX_VARIANT = " [posix]"


def blocks(transcript):
    """{(scenario, channel) or header: lines} in order; '#' lines are comments."""
    result, key = {}, "header"
    for line in transcript.splitlines():
        if line.startswith("#"):
            continue
        if line.startswith("== "):
            key = line[3:]
            line = "== " + key.removesuffix(POSIX_VARIANT)
        result.setdefault(key, []).append(line)
    return result


def expected_for(expected, build):
    """The expected blocks as one build should show them: the POSIX build takes a run's
    "[posix]" variant where the expected table has one."""
    plain = {k: v for k, v in expected.items() if not k.endswith(POSIX_VARIANT)}
    if build == "posix":
        for k, v in expected.items():
            if k.endswith(POSIX_VARIANT):
                plain[k.removesuffix(POSIX_VARIANT)] = v
    return plain


def report(a_name, ba, b_name, bb, recorded=()):
    """Prints a per-run table and the differing runs in detail; returns True when every
    difference is one that the expected table records."""
    keys = list(ba) + [k for k in bb if k not in ba]
    differing = [k for k in keys if ba.get(k) != bb.get(k)]
    print(f"{'run':44} {a_name} vs {b_name}")
    for k in keys:
        verdict = "same"
        if k in differing:
            verdict = "differs as recorded" if k in recorded else "DIFFERENT"
        print(f"  {k:42} {verdict}")
    for k in differing:
        print(f"\n--- {k}: {a_name} / +++ {b_name}")
        for d in difflib.unified_diff(ba.get(k, []), bb.get(k, []), a_name, b_name, lineterm="", n=50):
            if not d.startswith(("---", "+++", "@@")):
                print("  " + d)
    unexpected = [k for k in differing if k not in recorded]
    print(f"\n{len(keys) - len(differing)} of {len(keys)} runs the same, "
          f"{len(differing) - len(unexpected)} recorded differences, {len(unexpected)} unexpected")
    return not unexpected


def run_token(build):
    """A token of its own for each run: the server's log directory outlives the run, and a
    process id comes round again."""
    return f"sc-{build}-{uuid.uuid4().hex[:12]}"


def case_expectations(client, wine, cases):
    """{run: lines} of the case files' runs, as the client derives them from the files."""
    if not cases:
        return {}
    text = client_output((wine or []) + [client, "--expect"] + cases_args(cases, wine))
    expected = blocks(text)
    expected.pop("header", None)
    return expected


def reduce_case_run(lines, expected):
    """A case run's transcript block in the terms of its case file: the notifications as they
    are, then the lines the case states: its protocol's request heads (as the transcripts show
    them, Host left out; the headers the protocol ignores dropped, those it places freely sorted
    to the end of their head), or the number of requests and their Range header; the disk."""
    events, ranges, heads, disk = [], [], [], []
    for line in lines[1:]:
        if line.startswith("  request "):
            if line != "  request none":
                ranges.append("none")
                heads.append([line])
        elif line.startswith("    "):
            if line.lower().startswith("    range:"):
                ranges[-1] = line.split(":", 1)[1].strip()
            heads[-1].append(line)
        elif line.startswith("  disk "):
            disk.append(line)
        else:
            events.append(line)
    stated = {l.split()[0] for l in expected[1:]}
    reduced = [lines[0]] + events
    if "request" in stated:
        directives = [l for l in expected[1:] if l.startswith("  protocol-")]
        ignore = {l.split()[1] for l in directives if l.startswith("  protocol-ignore ")}
        anywhere = {l.split()[1] for l in directives if l.startswith("  protocol-anywhere ")}
        reduced += directives
        for head in heads:
            named = [(l.strip().split(":", 1)[0].lower(), l) for l in head[1:]]
            fixed = [l for n, l in named if n not in ignore and n not in anywhere]
            free = sorted(l for n, l in named if n in anywhere and n not in ignore)
            reduced += [head[0]] + fixed + free
        if not heads:
            reduced.append("  request none")
    if "requests" in stated:
        reduced.append(f"  requests {len(ranges)}")
    if "range-header" in stated:
        seen = sorted(set(ranges)) or ["(no request)"]
        reduced.append("  range-header " + " | ".join(seen))
    return reduced + disk


def with_cases_reduced(actual, case_expected):
    return {k: reduce_case_run(v, case_expected[k]) if k in case_expected else v
            for k, v in actual.items()}


def build_transcript(client, module, state, out, token, wine, cases):
    raw, files = run_client(client, module, state, out, token, wine, cases)
    text = canonical(raw, files, state)
    with open(os.path.join(out, "transcript.txt"), "w") as f:
        f.write(text)
    print(f"transcript: {os.path.join(out, 'transcript.txt')}")
    return text


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="mode", required=True)
    run = sub.add_parser("run")
    run.add_argument("--client", required=True)
    run.add_argument("--module", required=True)
    run.add_argument("--state", required=True)
    run.add_argument("--out", required=True)
    run.add_argument("--expected")
    run.add_argument("--cases")
    run.add_argument("--wine", nargs="+")
    cmp_ = sub.add_parser("compare")
    cmp_.add_argument("--posix-info", required=True)
    cmp_.add_argument("--windows", required=True)
    cmp_.add_argument("--state", required=True)
    cmp_.add_argument("--out", required=True)
    cmp_.add_argument("--expected", required=True)
    cmp_.add_argument("--cases")
    args = parser.parse_args()
    state = load_state(args.state)

    if args.mode == "run":
        build = "windows" if args.wine else "posix"
        text = build_transcript(args.client, args.module, state, args.out,
                                run_token(build), args.wine, args.cases)
        if not args.expected:
            return 0
        expected = expected_for(read_blocks(args.expected), build)
        cases = case_expectations(args.client, args.wine, args.cases)
        expected.update(cases)
        return 0 if report("expected", expected, build, with_cases_reduced(blocks(text), cases)) else 1

    windows_transcript = os.path.join(args.windows, "transcript.txt")
    if not os.path.exists(windows_transcript):
        raise SystemExit(f"no Windows transcript at {windows_transcript} (the Windows run failed)")
    if not os.path.exists(args.posix_info):
        raise SystemExit(f"no POSIX build at {args.posix_info}: build the posix preset first")
    with open(args.posix_info) as f:
        info = json.load(f)
    posix = build_transcript(info["client"], info["module"], state, args.out,
                             run_token("posix"), None, args.cases)
    windows = read_blocks(windows_transcript)
    # A run may differ where the expected table gives the POSIX build a variant of its own,
    # and each build shows exactly its expected form.
    expected = read_blocks(args.expected)
    recorded = {k.removesuffix(POSIX_VARIANT) for k in expected if k.endswith(POSIX_VARIANT)}
    exp_w, exp_p = expected_for(expected, "windows"), expected_for(expected, "posix")
    posix_blocks = blocks(posix)
    recorded = {k for k in recorded
                  if windows.get(k) == exp_w.get(k) and posix_blocks.get(k) == exp_p.get(k)}
    return 0 if report("windows", windows, "posix", posix_blocks, recorded) else 1


def read_blocks(path):
    with open(path) as f:
        return blocks(f.read())


if __name__ == "__main__":
    sys.exit(main())
