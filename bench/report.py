"""The benchmark's outputs: results.json, one table (printed and as table.md), PNG plots."""

import json
import math
import os
import subprocess

POSIX_PLOTS = ["fig1_pacing.png", "fig2_cpu.png", "fig3_scaling.png", "fig4_latency.png"]
WINE_PLOTS = ["fig5_wine.png"]
LATENCY_KEYS = ("start_return_us", "start_to_request_us", "remove_idle_us", "remove_transfer_us",
                "pause_to_last_block_ms", "blocks_after_pause")


def fmt(value, digits=3):
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return "-"
    if abs(value) >= 100:
        return "%.0f" % value
    return "%.*g" % (digits, value)


def pair(a, b):
    return "%s / %s" % (fmt(a), fmt(b))


def met(ok):
    return "-" if ok is None else ("yes" if ok else "**no**")


def at_most(value, bound):
    return None if value is None else value <= bound


def get(d, *keys):
    for k in keys:
        if not isinstance(d, dict) or k not in d:
            return None
        d = d[k]
    return d


def table_rows(results):
    rows = []
    for e in results.get("pacing", []):
        case = "%s, limit %s s" % (e["name"], fmt(e["limit_s"]))
        rows.append(["1 pacing: time / limit", case, fmt(e["lib_ratio"]), fmt(e["curl_ratio"]),
                     fmt(e.get("paced_ratio")), "-",
                     fmt(div(e["lib_ratio"], e["curl_ratio"])), "lib <= 1.02", met(at_most(e["lib_ratio"], 1.02))])
    for e in results.get("pacing", []):
        rows.append(["2 CPU ms per paced MiB", e["name"], fmt(e["lib_cpu_ms_per_mib"]),
                     fmt(e["curl_cpu_ms_per_mib"]), fmt(e.get("paced_cpu_ms_per_mib")), "-",
                     fmt(e["cpu_ratio"]), "ratio <= 1.0",
                     met(at_most(e["cpu_ratio"], 1.0))])
    m = results.get("cpu_marginal") or {}
    if m:
        rows.append(["2 CPU ms per MiB, marginal", "%s -> %s" % (m["from"], m["to"]),
                     fmt(m["lib_ms_per_mib"]), fmt(m["curl_ms_per_mib"]), fmt(m["paced_ms_per_mib"]),
                     "-", fmt(m["ratio"]), "ratio <= 1.0", met(at_most(m["ratio"], 1.0))])
    for e in results.get("scaling", []):
        n = e["n"]
        lib, curl, aria2 = e.get("lib"), e.get("curl"), e.get("aria2")
        final = n >= 1000
        rows.append(["3 scaling: time / limit, median / worst", "N=%d" % n,
                     pair(get(lib, "ratio_median"), get(lib, "ratio_worst")),
                     pair(get(curl, "ratio_median"), get(curl, "ratio_worst")), "-",
                     pair(get(aria2, "ratio_median"), get(aria2, "ratio_worst")),
                     fmt(div(get(lib, "ratio_worst"), get(curl, "ratio_worst"))),
                     "worst <= 1.05 at N=1000" if final else "-",
                     met(at_most(get(lib, "ratio_worst"), 1.05)) if final else "-"])
        rows.append(["3 scaling: total CPU s", "N=%d" % n, fmt(get(lib, "cpu_s")),
                     fmt(get(curl, "cpu_s")), "-", fmt(get(aria2, "cpu_s")),
                     fmt(div(get(lib, "cpu_s"), get(curl, "cpu_s"))), "-", "-"])
        rows.append(["3 scaling: peak RSS MiB (lib: process)", "N=%d" % n,
                     fmt(kib_to_mib(get(lib, "peak_rss_kib"))),
                     fmt(kib_to_mib(get(curl, "peak_rss_kib"))), "-",
                     fmt(kib_to_mib(get(aria2, "peak_rss_kib"))),
                     fmt(div(get(lib, "peak_rss_kib"), get(curl, "peak_rss_kib"))), "-", "-"])
        rows.append(["3 scaling: RSS KiB per download", "N=%d" % n,
                     fmt(get(lib, "rss_per_download_kib")), fmt(get(curl, "rss_per_download_kib")),
                     "-", fmt(get(aria2, "rss_per_download_kib")),
                     fmt(div(get(lib, "rss_per_download_kib"), get(curl, "rss_per_download_kib"))),
                     "lib <= 300 at N=1000" if final else "-",
                     met(at_most(get(lib, "rss_per_download_kib"), 300)) if final else "-"])
    if "latency" in results:
        rows += latency_rows(results["latency"], "4")
    wine = results.get("wine")
    if wine is not None:
        for e in wine.get("pacing", []):
            case = "%s, limit %s s" % (e["name"], fmt(e["limit_s"]))
            rows.append(["5 Wine: pacing time / limit", case, fmt(e["lib_ratio"]),
                         fmt(e["curl_ratio"]), "-", "-", fmt(div(e["lib_ratio"], e["curl_ratio"])),
                         "lib <= 1.02", met(at_most(e["lib_ratio"], 1.02))])
        rows += latency_rows(wine.get("latency", {}), "5 Wine:")
    return rows


def latency_rows(lat, figure):
    rows = []
    lat_rows = [
        ("start_return_us", "StartWithNotify return, us", "p50 / p99", "p99 <= 1000", 1000),
        ("start_to_request_us", "start -> request at server, us", "p50 / p99", "-", None),
        ("remove_idle_us", "RemoveByUrl before the body, us", "p50 / p99", "-", None),
        ("remove_transfer_us", "RemoveByUrl during transfer, us", "p50 / p99", "p99 <= 5000", 5000),
    ]
    for key, name, case, goal, bound in lat_rows:
        s = lat.get(key)
        rows.append([figure + " " + name, "%s (n=%s)" % (case, get(s, "n")),
                     pair(get(s, "p50"), get(s, "p99")),
                     "-", "-", "-", "-", goal, met(at_most(get(s, "p99"), bound)) if bound else "-"])
    s = lat.get("pause_to_last_block_ms")
    rows.append([figure + " PauseByUrl -> last block, ms", "p50 / max (n=%s)" % get(s, "n"),
                 pair(get(s, "p50"), get(s, "max")), "-", "-", "-", "-", "-", "-"])
    s = lat.get("blocks_after_pause")
    rows.append([figure + " blocks delivered after PauseByUrl", "max", fmt(get(s, "max")),
                 "-", "-", "-", "-", "-", "-"])
    return rows


def div(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def kib_to_mib(v):
    return None if v is None else v / 1024


def table(results):
    head = ["Figure", "Case", "Library", "curl --limit-rate", "curl, server-paced", "aria2c",
            "Library / curl", "Goal", "Met"]
    rows = table_rows(results)
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]
    line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"
    sep = "|" + "|".join("-" * (w + 2) for w in widths) + "|"
    return "\n".join([line(head), sep] + [line(r) for r in rows])


def write_data(out, name, lines):
    with open(os.path.join(out, name), "w") as f:
        for line in lines:
            f.write(" ".join("NaN" if v is None else str(v) for v in line) + "\n")


def latency_data(out, prefix, lat):
    samples = get(lat, "samples") or {}
    for key in LATENCY_KEYS[:-1]:
        values = sorted(samples.get(key, []))
        write_data(out, prefix + key + ".dat",
                   [[v, (i + 1) / len(values)] for i, v in enumerate(values)] or [[None, None]])


def plots(results, out):
    for p in POSIX_PLOTS + WINE_PLOTS:
        if os.path.exists(os.path.join(out, p)):
            os.remove(os.path.join(out, p))
    script = ""
    if "posix" in results["parts"]:
        write_data(out, "pacing.dat", [['"%s"' % e["name"], e["lib_ratio"], e["curl_ratio"],
                                        e["lib_cpu_ms_per_mib"], e["curl_cpu_ms_per_mib"],
                                        e.get("paced_ratio"), e.get("paced_cpu_ms_per_mib")]
                                       for e in results.get("pacing", [])])
        write_data(out, "scaling.dat", [[e["n"]] + [get(e, t, k) for t in ("lib", "curl", "aria2")
                                                   for k in ("ratio_median", "ratio_worst",
                                                             "rss_per_download_kib")]
                                        for e in results.get("scaling", [])])
        latency_data(out, "", results.get("latency"))
        script += GNUPLOT
    if "wine" in results["parts"]:
        wine = results.get("wine") or {}
        write_data(out, "wine_pacing.dat", [['"%s"' % e["name"], e["lib_ratio"], e["curl_ratio"]]
                                            for e in wine.get("pacing", [])] or [['"-"', None, None]])
        latency_data(out, "wine_", wine.get("latency"))
        script += GNUPLOT_WINE
    script = GNUPLOT_HEAD + script.replace("@PACING_AXES@", PACING_AXES).replace("@OUT@", out)
    with open(os.path.join(out, "plots.gp"), "w") as f:
        f.write(script)
    done = subprocess.run(["gnuplot", os.path.join(out, "plots.gp")], cwd=out,
                          capture_output=True, text=True)
    if done.returncode != 0:
        print("bench: gnuplot failed:\n" + done.stderr)


# The bars of a pacing figure: one group per size, time over the limit.
PACING_AXES = r"""set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set ylabel "time / limit"
set yrange [0:*]
set key below"""

GNUPLOT_HEAD = r"""
set terminal pngcairo size 900,520 font ",10"
set datafile missing "NaN"
"""

GNUPLOT_WINE = r"""
reset
set grid ytics
set datafile missing "NaN"
set output "@OUT@/fig5_wine.png"
set multiplot layout 1,2 title "Figure 5: the Windows build under Wine (Wine's figures)"
set title "time from start to completion / pacing limit"
@PACING_AXES@
plot "@OUT@/wine_pacing.dat" using 2:xtic(1) title "library under Wine", "" using 3 title "curl --limit-rate 262144", 1.02 with lines dashtype 2 lw 2 title "goal 1.02"
unset style
set style data lines
set key below
set title "latencies (CDF)"
set ylabel "fraction"
set yrange [0:1]
set logscale x
set xlabel "microseconds"
plot "@OUT@/wine_start_return_us.dat" using 1:2 lw 2 title "StartWithNotify return", \
     "@OUT@/wine_start_to_request_us.dat" using 1:2 lw 2 title "start -> request at server", \
     "@OUT@/wine_remove_idle_us.dat" using 1:2 lw 2 title "RemoveByUrl before body", \
     "@OUT@/wine_remove_transfer_us.dat" using 1:2 lw 2 title "RemoveByUrl during transfer", \
     "@OUT@/wine_pause_to_last_block_ms.dat" using ($1*1000):2 lw 2 dt 2 title "PauseByUrl -> last block"
unset multiplot
"""

GNUPLOT = r"""
set grid ytics
set key top left

set output "@OUT@/fig1_pacing.png"
set title "Figure 1: time from start to completion / pacing limit (median of runs)"
@PACING_AXES@
plot "@OUT@/pacing.dat" using 2:xtic(1) title "library", "" using 3 title "curl --limit-rate 262144", "" using 6 title "curl, server-paced", 1.02 with lines dashtype 2 lw 2 title "goal 1.02"

set output "@OUT@/fig2_cpu.png"
set title "Figure 2: process CPU (user+sys) per paced MiB"
set ylabel "ms CPU per MiB"
plot "@OUT@/pacing.dat" using 4:xtic(1) title "library", "" using 5 title "curl --limit-rate 262144", "" using 7 title "curl, server-paced"

unset style
set key top left
set style data linespoints
set output "@OUT@/fig3_scaling.png"
set multiplot layout 1,2 title "Figure 3: N downloads at once (1 MiB each unless noted)"
set logscale x
set xlabel "N"
set title "time / limit (solid: worst, dashed: median)"
set ylabel "time / limit"
set yrange [0:*]
plot "@OUT@/scaling.dat" using 1:3 lw 2 lc 1 title "library", "" using 1:2 dt 2 lc 1 notitle, \
     "" using 1:6 lw 2 lc 2 title "curl", "" using 1:5 dt 2 lc 2 notitle, \
     "" using 1:9 lw 2 lc 3 title "aria2c", "" using 1:8 dt 2 lc 3 notitle, \
     1.05 with lines dt 3 lc 0 title "goal 1.05"
set title "RSS per download"
set ylabel "KiB"
set logscale y
set yrange [*:*]
plot "@OUT@/scaling.dat" using 1:4 lw 2 lc 1 title "library (beyond baseline)", \
     "" using 1:7 lw 2 lc 2 title "curl (per process)", \
     "" using 1:10 lw 2 lc 3 title "aria2c (process / N)", \
     300 with lines dt 3 lc 0 title "goal 300 KiB"
unset multiplot
unset logscale

set output "@OUT@/fig4_latency.png"
set multiplot layout 1,2 title "Figure 4: latencies of the host's operations (CDF)"
set key top left
set ylabel "fraction"
set yrange [0:1]
set logscale x
set xlabel "microseconds"
set title "start, request arrival, removal"
set style data lines
plot "@OUT@/start_return_us.dat" using 1:2 lw 2 title "StartWithNotify return", \
     "@OUT@/start_to_request_us.dat" using 1:2 lw 2 title "start -> request at server", \
     "@OUT@/remove_idle_us.dat" using 1:2 lw 2 title "RemoveByUrl before body", \
     "@OUT@/remove_transfer_us.dat" using 1:2 lw 2 title "RemoveByUrl during transfer"
unset logscale x
set xlabel "milliseconds"
set xrange [0:*]
set title "PauseByUrl -> last block delivered"
set key bottom right
plot "@OUT@/pause_to_last_block_ms.dat" using 1:2 with steps lw 2 title "pause -> last block"
unset multiplot
"""


def write_all(results, out):
    with open(os.path.join(out, "results.json"), "w") as f:
        json.dump(results, f, indent=1)
    text = table(results)
    with open(os.path.join(out, "table.md"), "w") as f:
        f.write(text + "\n")
    plots(results, out)
    m = results["machine"]
    print("\nbench: %s, %d CPUs (%d used), %.1f GiB; results in %s\n"
          % (m["cpu_model"], m["nproc"], m["cpus_used"], m["mem_gib"], out))
    print(text)


def check_complete(results, out, parts):
    """What is missing for a full set of figures (the reduced run's check)."""
    problems = []
    cfg = results["config"]
    if "posix" in parts:
        problems += check_posix(results, cfg)
    if "wine" in parts:
        wine = results.get("wine") or {}
        pacing = wine.get("pacing", [])
        if [e["size"] for e in pacing] != cfg["sizes"]:
            problems.append("figure 5: not every size was measured")
        for e in pacing:
            for k in ("lib_ratio", "curl_ratio"):
                if e.get(k) is None:
                    problems.append("figure 5 %s: %s missing" % (e["name"], k))
        problems += check_latency(wine.get("latency", {}), "figure 5")
    for p in (POSIX_PLOTS if "posix" in parts else []) + (WINE_PLOTS if "wine" in parts else []):
        path = os.path.join(out, p)
        if not os.path.exists(path) or os.path.getsize(path) == 0:
            problems.append("plot %s was not drawn" % p)
    return problems


def check_latency(lat, figure):
    return ["%s: no %s samples" % (figure, k) for k in LATENCY_KEYS if not get(lat, k, "n")]


def check_posix(results, cfg):
    problems = []
    pacing = results.get("pacing", [])
    if [e["size"] for e in pacing] != cfg["sizes"]:
        problems.append("figure 1/2: not every size was measured")
    for e in pacing:
        for k in ("lib_ratio", "curl_ratio", "paced_ratio", "lib_cpu_ms_per_mib",
                  "curl_cpu_ms_per_mib", "paced_cpu_ms_per_mib", "cpu_ratio"):
            if e.get(k) is None:
                problems.append("figure 1/2 %s: %s missing" % (e["name"], k))
    if get(results, "cpu_marginal", "ratio") is None:
        problems.append("figure 2: no marginal CPU per MiB")
    scaling = results.get("scaling", [])
    if [e["n"] for e in scaling] != cfg["ns"]:
        problems.append("figure 3: not every N was measured")
    for e in scaling:
        for tool, most in (("lib", e["n"]), ("curl", cfg["curl_max_n"]), ("aria2", cfg["aria2_max_n"])):
            if tool not in e and e["n"] <= most:
                problems.append("figure 3 N=%d: no %s figures" % (e["n"], tool))
    problems += check_latency(results.get("latency", {}), "figure 4")
    return problems
