"""bench/run: how close each download stays to its pacing limit, what it costs, how far it scales.

Started through bench/run, which raises the open-file limit and builds zrbench, multi_peer and
floor_peer when needed. Every figure runs beside its anchors (floor_peer: only the paced socket
reads and file writes, the floor under every client; multi_peer: libcurl's multi interface with
a receive limit per transfer in one process; curl against nginx's limit_rate; curl --limit-rate,
which does not pace on loopback; aria2c) against the same nginx on loopback; the results go to <out>/results.json and <out>/*.png, and one table is printed.
"""

import argparse
import datetime
import json
import math
import os
import platform
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

import measure  # noqa: E402
import peers  # noqa: E402
import report  # noqa: E402
from stats import median, summary  # noqa: E402

KIB = 1024
MIB = 1024 * 1024
BLOCK = 131072
RATE = 262144  # bytes per second: one block per 500 ms

# A p99 is judged from 100 samples or more, so every latency with a goal has at least that many
# in the full run. Under Wine a removal during a transfer may take long (Wine's client reads out
# the rest of the body when a request is closed); 100 of them still fit into one transfer of
# the big file.
FULL = dict(sizes=[256 * KIB, MIB, 4 * MIB, 16 * MIB], runs=3, ns=[10, 100, 1000, 2000],
            scale_size=MIB, starts=300, removals=200, pauses=20, big=16 * MIB,
            wine_starts=300, wine_removals=100, wine_pauses=20)
QUICK = dict(sizes=[256 * KIB, MIB], runs=1, ns=[10],
             scale_size=256 * KIB, starts=30, removals=10, pauses=5, big=4 * MIB,
             wine_starts=30, wine_removals=10, wine_pauses=5)


def limit_s(size):
    """Earliest possible completion after the headers: one 500 ms wait per read, plus the
    final empty read."""
    return (math.ceil(size / BLOCK) + 1) * 0.5


def size_name(size):
    return "%d MiB" % (size // MIB) if size >= MIB else "%d KiB" % (size // KIB)


class Run:
    def __init__(self, args, cfg, work):
        self.args = args
        self.cfg = cfg
        self.work = work
        self.errors = []
        self.nginx = None
        self.url = None

    def path(self, *parts):
        p = os.path.join(self.work, *parts)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        return p

    def fresh_dir(self, *parts):
        p = os.path.join(self.work, *parts)
        shutil.rmtree(p, ignore_errors=True)
        os.makedirs(p)
        return p

    def file_url(self, size, paced=False, **query):
        q = "&".join("%s=%s" % kv for kv in query.items())
        return "%s%s/f%d%s" % (self.url, "/paced" if paced else "", size, "?" + q if q else "")

    def zrbench(self, *args):
        return [self.args.zrbench] + [str(a) for a in args]

    def multi_peer(self, *args):
        return [self.args.multi_peer, "--rate", str(RATE)] + [str(a) for a in args]

    def floor_peer(self, *args):
        return [self.args.floor_peer] + [str(a) for a in args]

    def wine_zrbench(self, *args):
        """The Windows build's driver, run under Wine in the bench's own prefix."""
        return [self.args.wine_run, self.args.wine_prefix, self.args.zrbench_windows] + \
            [str(a) for a in args]

    def read_driver(self, finished, out_path, what):
        """The driver's JSON, or None with the reason noted."""
        try:
            with open(out_path) as f:
                data = json.load(f)
        except (OSError, ValueError):
            data = None
        if finished.status != 0 or data is None:
            detail = "; ".join(data["errors"]) if data else "no result"
            self.errors.append("%s: zrbench exit %d (%s)" % (what, finished.status, detail))
            return None
        return data

    def curl(self, url, out_file, limit=True):
        rate = ["--limit-rate", str(RATE)] if limit else []
        return ["curl", "-s", "-S"] + rate + ["-o", out_file,
                                              "-w", "%{time_total} %{size_download}\n", url]

    # Figures 1 and 2: one download per process, each size beside its curl anchor.
    def pacing(self):
        rows = {s: dict(lib_s=[], lib_headers_s=[], lib_blocks=[], lib_first_block=[],
                        lib_cpu_s=[], lib_cpu_dl_s=[], multi_s=[], multi_cpu_s=[],
                        curl_s=[], curl_cpu_s=[], paced_s=[], paced_cpu_s=[],
                        floor_s=[], floor_cpu_s=[])
                for s in self.cfg["sizes"]}
        for r in range(self.cfg["runs"]):
            commands, plan = [], []
            for size in self.cfg["sizes"]:
                d = self.fresh_dir("pacing", str(r), str(size))
                lib_out, curl_out = os.path.join(d, "lib.json"), os.path.join(d, "curl.txt")
                paced_out = os.path.join(d, "paced.txt")
                multi_out = os.path.join(d, "multi.json")
                floor_out = os.path.join(d, "floor.json")
                os.makedirs(os.path.join(d, "multi"))
                os.makedirs(os.path.join(d, "floor"))
                commands.append((self.multi_peer(
                    "--url", self.file_url(size, run=r, c="multi"), "--count", 1,
                    "--expect-bytes", size, "--save-dir", os.path.join(d, "multi"),
                    "--timeout-s", int(limit_s(size) * 3 + 30)), multi_out))
                commands.append((self.zrbench(
                    "download", "--url", self.file_url(size, run=r), "--count", 1,
                    "--expect-bytes", size, "--save-dir", os.path.join(d, "lib"),
                    "--timeout-s", int(limit_s(size) * 3 + 30)), lib_out))
                commands.append((self.curl(self.file_url(size, run=r, c="curl"),
                                           os.path.join(d, "curl.bin")), curl_out))
                commands.append((self.curl(self.file_url(size, paced=True, run=r, c="paced"),
                                           os.path.join(d, "paced.bin"), limit=False), paced_out))
                commands.append((self.floor_peer(
                    "--url", self.file_url(size, run=r, c="floor"), "--count", 1,
                    "--expect-bytes", size, "--save-dir", os.path.join(d, "floor"),
                    "--timeout-s", int(limit_s(size) * 3 + 30)), floor_out))
                plan.append((size, multi_out, lib_out, curl_out, paced_out, floor_out))
            timeout = max(limit_s(s) for s in self.cfg["sizes"]) * 3 + 60
            finished = measure.run_all(commands, timeout)
            for k, (size, multi_out, lib_out, curl_out, paced_out, floor_out) in enumerate(plan):
                multi, lib, curl, paced, floor = finished[5 * k: 5 * k + 5]
                row = rows[size]
                data = self.read_driver(floor, floor_out, "pacing floor_peer %s" % size_name(size))
                if data:
                    row["floor_s"].append(data["complete_s"][0])
                    row["floor_cpu_s"].append(floor.cpu_s)
                data = self.read_driver(multi, multi_out, "pacing multi_peer %s" % size_name(size))
                if data:
                    row["multi_s"].append(data["complete_s"][0])
                    row["multi_cpu_s"].append(multi.cpu_s)
                data = self.read_driver(lib, lib_out, "pacing %s" % size_name(size))
                if data:
                    row["lib_s"].append(data["complete_s"][0])
                    row["lib_headers_s"].append(data["headers_s"][0])
                    row["lib_blocks"].append(data["blocks"][0])
                    row["lib_first_block"].append(data["first_block_bytes"][0])
                    row["lib_cpu_s"].append(lib.cpu_s)
                    row["lib_cpu_dl_s"].append(data["cpu_downloads_s"])
                t = self.curl_times(curl, curl_out, size, "pacing curl %s" % size_name(size))
                if t:
                    row["curl_s"].append(t[0])
                    row["curl_cpu_s"].append(curl.cpu_s)
                t = self.curl_times(paced, paced_out, size, "pacing paced curl %s" % size_name(size))
                if t:
                    row["paced_s"].append(t[0])
                    row["paced_cpu_s"].append(paced.cpu_s)
        out = []
        for size, row in rows.items():
            lim = limit_s(size)
            mib = size / MIB
            entry = dict(size=size, name=size_name(size), limit_s=lim, runs=row)
            entry["lib_ratio"] = ratio(median(row["lib_s"]), lim)
            entry["curl_ratio"] = ratio(median(row["curl_s"]), lim)
            entry["multi_ratio"] = ratio(median(row["multi_s"]), lim)
            entry["multi_cpu_ms_per_mib"] = ratio(median(row["multi_cpu_s"]), mib / 1e3)
            entry["lib_cpu_ms_per_mib"] = ratio(median(row["lib_cpu_s"]), mib / 1e3)
            entry["lib_cpu_dl_ms_per_mib"] = ratio(median(row["lib_cpu_dl_s"]), mib / 1e3)
            entry["curl_cpu_ms_per_mib"] = ratio(median(row["curl_cpu_s"]), mib / 1e3)
            entry["paced_ratio"] = ratio(median(row["paced_s"]), lim)
            entry["paced_cpu_ms_per_mib"] = ratio(median(row["paced_cpu_s"]), mib / 1e3)
            entry["floor_ratio"] = ratio(median(row["floor_s"]), lim)
            entry["floor_cpu_ms_per_mib"] = ratio(median(row["floor_cpu_s"]), mib / 1e3)
            entry["cpu_ratio"] = ratio(entry["lib_cpu_ms_per_mib"], entry["curl_cpu_ms_per_mib"])
            entry["cpu_ratio_multi"] = ratio(entry["lib_cpu_ms_per_mib"],
                                             entry["multi_cpu_ms_per_mib"])
            entry["cpu_ratio_floor"] = ratio(entry["lib_cpu_ms_per_mib"],
                                             entry["floor_cpu_ms_per_mib"])
            # The CPU goal's anchor: the better (cheaper) of the two peers that pace.
            entry["cpu_ratio_pacing"] = ratio(entry["lib_cpu_ms_per_mib"], lowest(
                entry["multi_cpu_ms_per_mib"], entry["paced_cpu_ms_per_mib"]))
            out.append(entry)
        out_marginal = marginal_cpu(out)
        return out, out_marginal

    def curl_times(self, finished, out_path, size, what):
        """time_total of each curl line whose byte count is right; notes failures."""
        times = []
        try:
            lines = open(out_path).read().split("\n")
        except OSError:
            lines = []
        for line in lines:
            parts = line.split()
            if len(parts) >= 2 and int(float(parts[1])) == size:
                times.append(float(parts[0]))
        if finished is not None and finished.status != 0:
            self.errors.append("%s: curl exit %d" % (what, finished.status))
        return times

    # Figure 3: N downloads at once.
    def scaling(self):
        size = self.cfg["scale_size"]
        lim = limit_s(size)
        out = []
        for n in self.cfg["ns"]:
            per_run = dict(lib=[], multi=[], floor=[], curl=[], aria2=[])
            for r in range(self.cfg["runs"]):
                per_run["lib"].append(self.scale_lib(n, size, r))
                per_run["multi"].append(self.scale_multi(n, size, r))
                per_run["floor"].append(self.scale_floor(n, size, r))
                if n <= self.args.curl_max_n:
                    per_run["curl"].append(self.scale_curl(n, size, r))
                if n <= self.args.aria2_max_n:
                    per_run["aria2"].append(self.scale_aria2(n, size, r))
            entry = dict(n=n, size=size, limit_s=lim)
            for tool, runs in per_run.items():
                runs = [x for x in runs if x]
                if runs:
                    entry[tool] = merge_runs(runs)
            out.append(entry)
        return out

    def scale_lib(self, n, size, r):
        data, figures = self.scale_one_process("lib", self.zrbench, ["download"], n, size, r, {},
                                               "scaling N=%d" % n)
        if not data:
            return None
        full_blocks = math.ceil(size / BLOCK)
        figures.update(extra_reads=sum(b - full_blocks for b in data["blocks"]) / n,
                       start_return_us_p99=summary(data["start_return_us"])["p99"])
        return figures

    def scale_multi(self, n, size, r):
        data, figures = self.scale_one_process("multi", self.multi_peer, [], n, size, r, dict(c="multi"),
                                               "scaling multi_peer N=%d" % n)
        return figures if data else None

    def scale_floor(self, n, size, r):
        data, figures = self.scale_one_process("floor", self.floor_peer, [], n, size, r, dict(c="floor"),
                                               "scaling floor_peer N=%d" % n)
        return figures if data else None

    # One process that runs all n downloads (the library's driver or the multi peer): its JSON
    # and the figures both report.
    def scale_one_process(self, tag, program, args, n, size, r, url_extra, label):
        d = self.fresh_dir("scale", tag)
        out = os.path.join(self.work, "scale", tag + ".json")
        if os.path.exists(out):
            os.remove(out)
        cmd = program(*args, "--url", self.file_url(size, n=n, run=r, **url_extra), "--count", n,
                      "--expect-bytes", size, "--save-dir", d,
                      "--warmup", self.file_url(0, warm=1, **url_extra),
                      "--timeout-s", int(limit_s(size) * 4 + 60))
        [fin] = measure.run_all([(cmd, out)], limit_s(size) * 6 + 120)
        data = self.read_driver(fin, out, label)
        shutil.rmtree(d, ignore_errors=True)
        if not data:
            return None, None
        lim = limit_s(size)
        ratios = [t / lim for t in data["complete_s"]]
        grown = max(0, data["peak_rss_kib"] - data["baseline_rss_kib"])
        return data, dict(ratio_median=median(ratios), ratio_worst=max(ratios),
                          cpu_s=data["cpu_downloads_s"], cpu_process_s=fin.cpu_s,
                          baseline_rss_kib=data["baseline_rss_kib"], peak_rss_kib=data["peak_rss_kib"],
                          rss_per_download_kib=grown / n)

    def scale_curl(self, n, size, r):
        d = self.fresh_dir("scale", "curl")
        out = os.path.join(d, "times.txt")
        cmds = [(self.curl(self.file_url(size, n=n, run=r, c="curl", i=i),
                           os.path.join(d, "%d.bin" % i)), out) for i in range(n)]
        try:
            fins = measure.run_all(cmds, limit_s(size) * 6 + 120)
        except OSError as e:
            self.errors.append("scaling curl N=%d: %s" % (n, e))
            return None
        times = self.curl_times(None, out, size, "")
        bad = sum(1 for f in fins if f.status != 0)
        shutil.rmtree(d, ignore_errors=True)
        if bad or len(times) != n:
            self.errors.append("scaling curl N=%d: %d of %d downloads complete" % (n, len(times), n))
            return None
        lim = limit_s(size)
        rss = [f.maxrss_kib for f in fins]
        return dict(ratio_median=median([t / lim for t in times]),
                    ratio_worst=max(times) / lim, cpu_s=sum(f.cpu_s for f in fins),
                    peak_rss_kib=sum(rss), rss_per_download_kib=sum(rss) / n)

    def scale_aria2(self, n, size, r):
        d = self.fresh_dir("scale", "aria2")
        listing, log = os.path.join(d, "list.txt"), os.path.join(d, "aria2.log")
        with open(listing, "w") as f:
            for i in range(n):
                f.write("%s\n  out=%d.bin\n" % (self.file_url(size, n=n, run=r, c="aria2", i=i), i))
        cmd = ["aria2c", "--no-conf", "-q", "-i", listing, "-j", str(n), "-d", os.path.join(d, "dl"),
               "--max-download-limit=%d" % RATE, "--max-connection-per-server=1", "--split=1",
               "--file-allocation=none", "--allow-overwrite=true", "--auto-file-renaming=false",
               "--max-tries=1", "--log=" + log, "--log-level=notice"]
        [fin] = measure.run_all([(cmd, None)], limit_s(size) * 6 + 120)
        times = aria2_times(log)
        sizes_ok = all(os.path.getsize(os.path.join(d, "dl", "%d.bin" % i)) == size
                       for i in range(n) if os.path.exists(os.path.join(d, "dl", "%d.bin" % i)))
        shutil.rmtree(d, ignore_errors=True)
        if fin.status != 0 or len(times) != n or not sizes_ok:
            self.errors.append("scaling aria2 N=%d: exit %d, %d of %d downloads complete"
                               % (n, fin.status, len(times), n))
            return None
        lim = limit_s(size)
        return dict(ratio_median=median([t / lim for t in times]), ratio_worst=max(times) / lim,
                    cpu_s=fin.cpu_s, peak_rss_kib=fin.maxrss_kib,
                    rss_per_download_kib=fin.maxrss_kib / n)

    # Figure 4: latencies of the host's operations.
    def latencies(self, driver=None, what="latencies", key=""):
        driver = driver or self.zrbench
        out = self.path(what, "lat.json")
        cmd = driver("latency", "--big-url", self.file_url(self.cfg["big"], c=what),
                     "--starts", self.cfg[key + "starts"], "--removals", self.cfg[key + "removals"],
                     "--pauses", self.cfg[key + "pauses"])
        [fin] = measure.run_all([(cmd, out)], 300)
        data = self.read_driver(fin, out, what)
        if not data:
            return {}
        result = {k: summary(data[k]) for k in
                  ("thread_start_us", "start_return_us", "start_to_request_us", "remove_idle_us",
                   "remove_transfer_us", "pause_to_last_block_ms", "blocks_after_pause")}
        result["samples"] = {k: data[k] for k in result}
        return result

    # Figure 5: figures 1 and 4 on the Windows build under Wine. The pacing runs beside its own
    # curl anchors; the times are taken inside the driver, so Wine's start-up is not in them.
    def wine_figures(self):
        start = measure.run_all([([self.args.wine_run, self.args.wine_prefix, "--start"], None)], 300)
        if start[0].status != 0:
            self.errors.append("wine: the prefix could not be started")
            return {}
        rows = {s: dict(lib_s=[], lib_headers_s=[], curl_s=[]) for s in self.cfg["sizes"]}
        for r in range(self.cfg["runs"]):
            commands, plan = [], []
            for size in self.cfg["sizes"]:
                d = self.fresh_dir("wine-pacing", str(r), str(size))
                lib_out, curl_out = os.path.join(d, "lib.json"), os.path.join(d, "curl.txt")
                commands.append((self.wine_zrbench(
                    "download", "--url", self.file_url(size, run=r, wine=1), "--count", 1,
                    "--expect-bytes", size, "--save-dir", "Z:" + os.path.join(d, "lib"),
                    "--timeout-s", int(limit_s(size) * 3 + 30)), lib_out))
                commands.append((self.curl(self.file_url(size, run=r, wine=1, c="curl"),
                                           os.path.join(d, "curl.bin")), curl_out))
                plan.append((size, lib_out, curl_out))
            timeout = max(limit_s(s) for s in self.cfg["sizes"]) * 3 + 90
            finished = measure.run_all(commands, timeout)
            for k, (size, lib_out, curl_out) in enumerate(plan):
                lib, curl = finished[2 * k: 2 * k + 2]
                data = self.read_driver(lib, lib_out, "wine pacing %s" % size_name(size))
                if data:
                    rows[size]["lib_s"].append(data["complete_s"][0])
                    rows[size]["lib_headers_s"].append(data["headers_s"][0])
                t = self.curl_times(curl, curl_out, size, "wine pacing curl %s" % size_name(size))
                if t:
                    rows[size]["curl_s"].append(t[0])
        pacing = []
        for size, row in rows.items():
            lim = limit_s(size)
            pacing.append(dict(size=size, name=size_name(size), limit_s=lim, runs=row,
                               lib_ratio=ratio(median(row["lib_s"]), lim),
                               curl_ratio=ratio(median(row["curl_s"]), lim)))
        return dict(pacing=pacing, latency=self.latencies(self.wine_zrbench, "wine-latencies", "wine_"))


def aria2_times(log):
    """Seconds from aria2's start of its list to each 'Download complete' in its log."""
    def stamp(line):
        return datetime.datetime.strptime(line[:26], "%Y-%m-%d %H:%M:%S.%f").timestamp()
    start, times = None, []
    try:
        for line in open(log, errors="replace"):
            if "Downloading" in line and "item(s)" in line and start is None:
                start = stamp(line)
            elif "Download complete:" in line and start is not None:
                times.append(stamp(line) - start)
    except OSError:
        pass
    return times


MARGINAL_MIN_RUNS = 3


def marginal_cpu(pacing):
    """CPU per MiB between the smallest and the largest size: what one more paced MiB costs,
    without the fixed cost of starting a process and loading its libraries.

    A slope is given only where the samples resolve it: at least MARGINAL_MIN_RUNS samples at
    each end, and a difference of the medians larger than the spread of the samples at either
    end. Otherwise (a reduced run, a span too short for the noise of process starts) it is
    None, and the reason is kept beside it."""
    if len(pacing) < 2:
        return {}
    small, large = pacing[0], pacing[-1]
    mib = (large["size"] - small["size"]) / MIB
    out = {"from": small["name"], "to": large["name"], "unresolved": {}}
    for key, runs in (("lib", "lib_cpu_s"), ("multi", "multi_cpu_s"), ("curl", "curl_cpu_s"),
                      ("paced", "paced_cpu_s"), ("floor", "floor_cpu_s")):
        xs, ys = small["runs"][runs], large["runs"][runs]
        a, b = median(xs), median(ys)
        value, why = None, None
        if a is None or b is None:
            why = "no samples"
        elif min(len(xs), len(ys)) < MARGINAL_MIN_RUNS:
            why = "fewer than %d runs" % MARGINAL_MIN_RUNS
        elif b - a <= max(max(xs) - min(xs), max(ys) - min(ys)):
            why = "difference within the spread of the samples"
        else:
            value = (b - a) * 1e3 / mib
        out[key + "_ms_per_mib"] = value
        if why:
            out["unresolved"][key] = why
    out["ratio"] = ratio(out["lib_ms_per_mib"], out["curl_ms_per_mib"])
    out["ratio_multi"] = ratio(out["lib_ms_per_mib"], out["multi_ms_per_mib"])
    out["ratio_floor"] = ratio(out["lib_ms_per_mib"], out["floor_ms_per_mib"])
    # The goal's anchor, as for the sizes: the better of the two pacing peers (an unresolved
    # slope of either leaves the ratio n/a).
    pacing_peers = (out["multi_ms_per_mib"], out["paced_ms_per_mib"])
    out["ratio_pacing"] = None if None in pacing_peers else ratio(out["lib_ms_per_mib"],
                                                                  min(pacing_peers))
    return out


def lowest(*values):
    """The smallest of the values, None when any is missing (no anchor is guessed)."""
    return None if any(v is None for v in values) else min(values)


def ratio(a, b):
    if a is None or b is None or b == 0 or (isinstance(a, float) and math.isnan(a)):
        return None
    return a / b


def merge_runs(runs):
    """Median over runs of every figure."""
    return {k: median([r[k] for r in runs]) for k in runs[0]}


def machine():
    model = "unknown"
    mem_kib = 0
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
        for line in open("/proc/meminfo"):
            if line.startswith("MemTotal:"):
                mem_kib = int(line.split()[1])
    except OSError:
        pass

    def version(argv):
        try:
            return subprocess.run(argv, capture_output=True, text=True).stdout.split("\n")[0] or \
                subprocess.run(argv, capture_output=True, text=True).stderr.split("\n")[0]
        except OSError:
            return "missing"
    return dict(nproc=os.cpu_count(), cpus_used=len(os.sched_getaffinity(0)), cpu_model=model,
                mem_gib=round(mem_kib / 1024 / 1024, 1), kernel=platform.release(),
                curl=version(["curl", "--version"]), aria2=version(["aria2c", "--version"]),
                nginx=version(["nginx", "-v"]))


def main():
    # A terminated run (a test's time-out) still stops its peers and removes its files.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    ap = argparse.ArgumentParser(prog="bench/run", description=__doc__.split("\n")[0])
    ap.add_argument("--quick", action="store_true", help="small sizes and N = 10; checks that "
                    "every figure is produced, not speeds")
    ap.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "out"))
    ap.add_argument("--zrbench", help="the driver program (bench/run builds it)")
    ap.add_argument("--multi-peer", help="the one-process libcurl peer (bench/run builds it)")
    ap.add_argument("--floor-peer", help="the floor: paced reads and writes only (bench/run builds it)")
    ap.add_argument("--zrbench-windows", help="the Windows build's driver, run under Wine "
                    "(bench/run builds it); without it there are no Wine figures")
    ap.add_argument("--wine-run", default=os.path.join(ROOT, "scripts", "wine-run"))
    ap.add_argument("--wine-prefix", default=os.path.join(ROOT, "build", "bench-windows", "wine",
                                                           "prefix"))
    ap.add_argument("--wine-only", action="store_true", help="only the Wine figures")
    ap.add_argument("--runs", type=int, help="runs per figure (median taken)")
    ap.add_argument("--ns", help="comma-separated N for scaling, e.g. 10,100,1000")
    ap.add_argument("--curl-max-n", type=int, default=1000)
    ap.add_argument("--aria2-max-n", type=int, default=2000)
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    args = ap.parse_args()
    parts = set() if args.wine_only else {"posix"}
    if args.zrbench_windows:
        parts.add("wine")
    if "posix" in parts and not (args.zrbench and args.multi_peer and args.floor_peer):
        ap.error("--zrbench, --multi-peer and --floor-peer are needed unless --wine-only")
    if args.wine_only and not args.zrbench_windows:
        ap.error("--wine-only needs --zrbench-windows")
    cfg = dict(QUICK if args.quick else FULL)
    if args.runs:
        cfg["runs"] = args.runs
    if args.ns:
        cfg["ns"] = [int(x) for x in args.ns.split(",")]
    cfg["curl_max_n"], cfg["aria2_max_n"] = args.curl_max_n, args.aria2_max_n
    os.makedirs(args.out, exist_ok=True)

    work = tempfile.mkdtemp(prefix="zrbench-")
    run = Run(args, cfg, work)
    results = dict(machine=machine(), config=cfg, quick=args.quick, parts=sorted(parts),
                   date=datetime.datetime.now().isoformat(timespec="seconds"))
    try:
        sizes = sorted(set(cfg["sizes"] + [cfg["scale_size"], cfg["big"], 0]))
        peers.make_files(os.path.join(work, "files"), sizes)
        run.nginx = peers.Nginx(work)
        run.url = run.nginx.start()
        print("bench: nginx on %s, work in %s" % (run.url, work), flush=True)
        if "posix" in parts:
            print("bench: figures 1-2 (pacing, CPU) ...", flush=True)
            results["pacing"], results["cpu_marginal"] = run.pacing()
            print("bench: figure 3 (scaling) ...", flush=True)
            results["scaling"] = run.scaling()
            print("bench: figure 4 (latencies) ...", flush=True)
            results["latency"] = run.latencies()
        if "wine" in parts:
            print("bench: figure 5 (figures 1 and 4 on the Windows build under Wine) ...", flush=True)
            results["wine"] = run.wine_figures()
    finally:
        if run.nginx:
            run.nginx.stop()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    results["errors"] = run.errors
    report.write_all(results, args.out)
    problems = report.check_complete(results, args.out, parts)
    for e in run.errors + problems:
        print("bench: ERROR: " + e, file=sys.stderr)
    return 1 if run.errors or problems else 0


if __name__ == "__main__":
    sys.exit(main())
