"""The benchmark's outputs: results.json, one table (printed and as table.md), PNG plots."""

import json
import math
import os
import subprocess

POSIX_PLOTS = ["fig1_pacing.png", "fig2_cpu.png", "fig3_scaling.png", "fig4_latency.png"]
WINE_PLOTS = ["fig5_wine.png"]
LATENCY_KEYS = ("thread_start_us", "start_return_us", "start_to_request_us", "remove_idle_us",
                "remove_transfer_us", "pause_to_last_block_ms", "blocks_after_pause")


def fmt(value, digits=3):
    """A measured value; '-' where there is none (not measured, or not applicable)."""
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return "-"
    if abs(value) >= 100:
        return "%.0f" % value
    return "%.*g" % (digits, value)


def fmt_ratio(value):
    """A ratio of two figures; 'n/a' where the samples of the run cannot give it."""
    return "n/a" if value is None or (isinstance(value, float) and math.isnan(value)) else fmt(value)


def pair(a, b):
    return "%s / %s" % (fmt(a), fmt(b))


def pair_ratio(a, b):
    return "%s / %s" % (fmt_ratio(a), fmt_ratio(b))


def met(goal, ok):
    """The verdict on a goal: 'n/a' whenever the run has no figure to judge it by."""
    if goal == "-":
        return "-"
    return "n/a" if ok is None else ("yes" if ok else "**no**")


def at_most(value, bound):
    return None if value is None else value <= bound


def all_of(*oks):
    return None if any(ok is None for ok in oks) else all(oks)


def get(d, *keys):
    for k in keys:
        if not isinstance(d, dict) or k not in d:
            return None
        d = d[k]
    return d


HEAD = ["Figure", "Case", "Library", "Floor: reads + writes only", "libcurl multi, 1 process",
        "curl, server-paced", "curl --limit-rate (does not pace on loopback)", "aria2c",
        "Library / floor", "Library / multi", "Library / better pacing peer", "Goal", "Met"]

# The report's own targets: the figure, the case and the bound each one holds the library to.
CPU_GOAL_SIZES = (4 * 1024 * 1024, 16 * 1024 * 1024)
# CPU per paced MiB against the better of the two peers that pace (the multi peer, curl against
# nginx's limit_rate); curl --limit-rate does not pace on loopback and anchors no goal.
CPU_PACING_GOAL = 1.15
SCALE_CPU_GOAL = 1.5  # the library's CPU at N = 2000 over the multi peer's
SCALE_GOAL_N = 2000
PACING_GOAL = 1.02
SCALE_WORST_GOAL = 1.05
SCALE_RSS_GOAL_KIB = 200
START_P99_GOAL_US = 1000
REMOVE_P99_GOAL_US = 5000
WINE_START_GOAL = 1.2
# Below this many samples a p99 is only the largest sample: its goal is not judged.
P99_MIN_N = 100


def p99_at_most(summary, bound):
    n = get(summary, "n") or 0
    return None if n < P99_MIN_N else at_most(get(summary, "p99"), bound)


def count_case(summary, what="p50 / p99"):
    n = get(summary, "n")
    return "%s (%s)" % (what, "n=%d" % n if n else "no samples")


def p99_case(summary, what="p50 / p99"):
    n = get(summary, "n")
    if not n:
        return count_case(summary, what)
    short = " < %d: p99 not judged" % P99_MIN_N if n < P99_MIN_N else ""
    return "%s (n=%d%s)" % (what, n, short)


def row(figure, case, lib="-", floor="-", multi="-", paced="-", curl="-", aria2="-", r_floor="-",
        r_multi="-", r_pacing="-", goal="-", ok=None):
    return [figure, case, lib, floor, multi, paced, curl, aria2, r_floor, r_multi, r_pacing, goal,
            met(goal, ok)]


def size_label(size):
    mib = 1024 * 1024
    return "%d MiB" % (size // mib) if size >= mib else "%d KiB" % (size // 1024)


def table_rows(results):
    rows = []
    posix = "posix" in results.get("parts", ["posix"])
    pacing = results.get("pacing", [])
    for e in pacing:
        case = "%s, limit %s s" % (e["name"], fmt(e["limit_s"]))
        goal = "lib <= %s" % PACING_GOAL
        rows.append(row("1 pacing: time / limit", case, fmt(e["lib_ratio"]),
                        floor=fmt(e.get("floor_ratio")), multi=fmt(e.get("multi_ratio")),
                        paced=fmt(e.get("paced_ratio")), curl=fmt(e["curl_ratio"]),
                        r_floor=fmt_ratio(div(e["lib_ratio"], e.get("floor_ratio"))),
                        r_multi=fmt_ratio(div(e["lib_ratio"], e.get("multi_ratio"))),
                        goal=goal, ok=at_most(e["lib_ratio"], PACING_GOAL)))
    measured = {e["size"] for e in pacing}
    cpu_goal = "lib / better pacing peer <= %s" % CPU_PACING_GOAL
    for e in pacing:
        goal = cpu_goal if e["size"] in CPU_GOAL_SIZES else "-"
        rows.append(row("2 CPU ms per paced MiB", e["name"], fmt(e["lib_cpu_ms_per_mib"]),
                        floor=fmt(e.get("floor_cpu_ms_per_mib")),
                        multi=fmt(e.get("multi_cpu_ms_per_mib")),
                        paced=fmt(e.get("paced_cpu_ms_per_mib")), curl=fmt(e["curl_cpu_ms_per_mib"]),
                        r_floor=fmt_ratio(e.get("cpu_ratio_floor")),
                        r_multi=fmt_ratio(e.get("cpu_ratio_multi")),
                        r_pacing=fmt_ratio(e.get("cpu_ratio_pacing")),
                        goal=goal, ok=at_most(e.get("cpu_ratio_pacing"), CPU_PACING_GOAL)))
    if posix:
        for size in CPU_GOAL_SIZES:
            if size not in measured:
                rows.append(row("2 CPU ms per paced MiB", size_label(size) + " (not in this run)",
                                r_floor="n/a", r_multi="n/a", r_pacing="n/a", goal=cpu_goal))
    m = results.get("cpu_marginal") or {}
    if m or posix:
        why = "; ".join(sorted(set((m.get("unresolved") or {}).values())))
        case = "%s -> %s" % (m["from"], m["to"]) if m else "(not in this run)"
        if why:
            case += " (n/a: %s)" % why
        rows.append(row("2 CPU ms per MiB, marginal", case, fmt(m.get("lib_ms_per_mib")),
                        floor=fmt(m.get("floor_ms_per_mib")), multi=fmt(m.get("multi_ms_per_mib")),
                        paced=fmt(m.get("paced_ms_per_mib")), curl=fmt(m.get("curl_ms_per_mib")),
                        r_floor=fmt_ratio(m.get("ratio_floor")),
                        r_multi=fmt_ratio(m.get("ratio_multi")),
                        r_pacing=fmt_ratio(m.get("ratio_pacing")), goal=cpu_goal,
                        ok=at_most(m.get("ratio_pacing"), CPU_PACING_GOAL)))
    rows += scaling_rows(results.get("scaling", []), posix)
    if "latency" in results:
        rows += latency_rows(results["latency"], "4", START_P99_GOAL_US)
    wine = results.get("wine")
    if wine is not None:
        for e in wine.get("pacing", []):
            case = "%s, limit %s s" % (e["name"], fmt(e["limit_s"]))
            rows.append(row("5 Wine: pacing time / limit", case, fmt(e["lib_ratio"]),
                            curl=fmt(e["curl_ratio"]),
                            goal="lib <= %s" % PACING_GOAL, ok=at_most(e["lib_ratio"], PACING_GOAL)))
        rows += latency_rows(wine.get("latency", {}), "5 Wine:", None)
    return rows


def scaling_rows(scaling, posix):
    rows = []
    for e in scaling:
        n = e["n"]
        lib, multi, floor = e.get("lib"), e.get("multi"), e.get("floor")
        curl, aria2 = e.get("curl"), e.get("aria2")
        final = n == SCALE_GOAL_N
        tools = lambda f: dict(floor=f(floor), multi=f(multi), curl=f(curl), aria2=f(aria2))
        ratios = lambda f: dict(r_floor=fmt_ratio(div(f(lib), f(floor))),
                                r_multi=fmt_ratio(div(f(lib), f(multi))))
        worst = lambda d: get(d, "ratio_worst")
        rows.append(row("3 scaling: time / limit, median / worst", "N=%d" % n,
                        pair(get(lib, "ratio_median"), worst(lib)),
                        **tools(lambda d: pair(get(d, "ratio_median"), worst(d))), **ratios(worst),
                        goal="worst <= %s" % SCALE_WORST_GOAL if final else "-",
                        ok=at_most(worst(lib), SCALE_WORST_GOAL)))
        cpu = lambda d: get(d, "cpu_s")
        rows.append(row("3 scaling: total CPU s", "N=%d" % n, fmt(cpu(lib)),
                        **tools(lambda d: fmt(cpu(d))), **ratios(cpu),
                        goal="lib / multi <= %s" % SCALE_CPU_GOAL if final else "-",
                        ok=at_most(div(cpu(lib), cpu(multi)), SCALE_CPU_GOAL)))
        per = lambda d: div(get(d, "cpu_s"), n / 1e3)
        rows.append(row("3 scaling: CPU ms per download", "N=%d" % n, fmt(per(lib)),
                        **tools(lambda d: fmt(per(d))), **ratios(per)))
        peak = lambda d: get(d, "peak_rss_kib")
        rows.append(row("3 scaling: peak RSS MiB (process)", "N=%d" % n, fmt(kib_to_mib(peak(lib))),
                        **tools(lambda d: fmt(kib_to_mib(peak(d)))), **ratios(peak)))
        each = lambda d: get(d, "rss_per_download_kib")
        rows.append(row("3 scaling: RSS KiB per download", "N=%d" % n, fmt(each(lib)),
                        **tools(lambda d: fmt(each(d))), **ratios(each),
                        goal="lib <= %d beyond baseline" % SCALE_RSS_GOAL_KIB if final else "-",
                        ok=at_most(each(lib), SCALE_RSS_GOAL_KIB)))
    if posix and SCALE_GOAL_N not in [e["n"] for e in scaling]:
        case = "N=%d (not in this run)" % SCALE_GOAL_N
        rows.append(row("3 scaling: time / limit, median / worst", case, r_floor="n/a",
                        r_multi="n/a", goal="worst <= %s" % SCALE_WORST_GOAL))
        rows.append(row("3 scaling: total CPU s", case, r_floor="n/a", r_multi="n/a",
                        goal="lib / multi <= %s" % SCALE_CPU_GOAL))
        rows.append(row("3 scaling: RSS KiB per download", case, r_floor="n/a", r_multi="n/a",
                        goal="lib <= %d beyond baseline" % SCALE_RSS_GOAL_KIB))
    return rows


def latency_rows(lat, figure, start_bound):
    """Figure 4's rows (start_bound: the start's p99 bound in us) or, with None, figure 5's,
    where the start is held to a multiple of a bare thread start in the same process."""
    rows = []
    t = lat.get("thread_start_us")
    rows.append(row(figure + " bare thread start, us", count_case(t),
                    pair(get(t, "p50"), get(t, "p99"))))
    s = lat.get("start_return_us")
    if start_bound is not None:
        rows.append(row(figure + " StartWithNotify return, us", p99_case(s),
                        pair(get(s, "p50"), get(s, "p99")), goal="p99 <= %d" % start_bound,
                        ok=p99_at_most(s, start_bound)))
    else:
        rows.append(row(figure + " StartWithNotify return, us", count_case(s),
                        pair(get(s, "p50"), get(s, "p99"))))
    r50 = div(get(s, "p50"), get(t, "p50"))
    r99 = div(get(s, "p99"), get(t, "p99")) if (get(s, "n") or 0) >= P99_MIN_N else None
    goal = "-" if start_bound is not None else "both <= %s" % WINE_START_GOAL
    rows.append(row(figure + " start / bare thread start", p99_case(s), pair_ratio(r50, r99),
                    goal=goal, ok=all_of(at_most(r50, WINE_START_GOAL),
                                         at_most(r99, WINE_START_GOAL))))
    for key, name, goal, bound in (
            ("start_to_request_us", "start -> request at server, us", "-", None),
            ("remove_idle_us", "RemoveByUrl before the body, us", "-", None),
            ("remove_transfer_us", "RemoveByUrl during transfer, us",
             "p99 <= %d" % REMOVE_P99_GOAL_US, REMOVE_P99_GOAL_US)):
        s = lat.get(key)
        rows.append(row(figure + " " + name, p99_case(s) if bound else count_case(s), pair(get(s, "p50"), get(s, "p99")), goal=goal,
                        ok=p99_at_most(s, bound) if bound else None))
    s = lat.get("pause_to_last_block_ms")
    rows.append(row(figure + " PauseByUrl -> last block, ms", count_case(s, "p50 / max"),
                    pair(get(s, "p50"), get(s, "max"))))
    s = lat.get("blocks_after_pause")
    rows.append(row(figure + " blocks delivered after PauseByUrl", "max", fmt(get(s, "max"))))
    return rows


def div(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def kib_to_mib(v):
    return None if v is None else v / 1024


def table(results):
    head = HEAD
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
                                        e.get("paced_ratio"), e.get("paced_cpu_ms_per_mib"),
                                        e.get("multi_ratio"), e.get("multi_cpu_ms_per_mib"),
                                        e.get("floor_ratio"), e.get("floor_cpu_ms_per_mib")]
                                       for e in results.get("pacing", [])])
        write_data(out, "scaling.dat", [[e["n"]] + [get(e, t, k)
                                                   for t in ("lib", "curl", "aria2", "multi",
                                                             "floor")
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


# The bars of a pacing figure: one group per size, time over the limit, on a log axis so that
# the anchors that end far below the limit stay visible beside the library's bars near 1.
PACING_AXES = r"""set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set ylabel "time / limit (log scale)"
set logscale y
set yrange [1e-4:3]
set format y "%g"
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
unset logscale y
set format y
unset style
set style data lines
set key below
set title "latencies (CDF)"
set ylabel "fraction"
set yrange [0:1]
set logscale x
set xlabel "microseconds"
plot "@OUT@/wine_thread_start_us.dat" using 1:2 lw 2 dt 3 title "bare thread start", \
     "@OUT@/wine_start_return_us.dat" using 1:2 lw 2 title "StartWithNotify return", \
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
plot "@OUT@/pacing.dat" using 2:xtic(1) title "library", "" using 10 title "floor (reads + writes only)", "" using 8 title "libcurl multi, 1 process, 262144 B/s", "" using 6 title "curl, server-paced", "" using 3 title "curl --limit-rate 262144 (no pacing on loopback)", 1.02 with lines dashtype 2 lw 2 title "goal 1.02"
unset logscale y
set format y

set output "@OUT@/fig2_cpu.png"
set title "Figure 2: process CPU (user+sys) per paced MiB"
set ylabel "ms CPU per MiB"
set yrange [0:*]
plot "@OUT@/pacing.dat" using 4:xtic(1) title "library", "" using 11 title "floor (reads + writes only)", "" using 9 title "libcurl multi, 1 process", "" using 7 title "curl, server-paced", "" using 5 title "curl --limit-rate 262144 (no pacing on loopback)"

unset style
set key top left
set style data linespoints
set output "@OUT@/fig3_scaling.png"
set multiplot layout 1,2 title "Figure 3: N downloads at once (1 MiB each; --quick: 256 KiB)"
set logscale x
set xlabel "N"
set title "time / limit (solid: worst, dashed: median; log scale)"
set ylabel "time / limit"
set logscale y
set yrange [1e-4:10]
set format y "%g"
plot "@OUT@/scaling.dat" using 1:3 lw 2 lc 1 title "library", "" using 1:2 dt 2 lc 1 notitle, \
     "" using 1:6 lw 2 lc 2 title "curl", "" using 1:5 dt 2 lc 2 notitle, \
     "" using 1:9 lw 2 lc 3 title "aria2c", "" using 1:8 dt 2 lc 3 notitle, \
     "" using 1:12 lw 2 lc 4 title "libcurl multi, 1 process", "" using 1:11 dt 2 lc 4 notitle, \
     "" using 1:15 lw 2 lc 7 title "floor", "" using 1:14 dt 2 lc 7 notitle, \
     1.05 with lines dt 3 lc 0 title "goal 1.05"
set title "RSS per download"
set ylabel "KiB"
set logscale y
set yrange [*:*]
set format y
plot "@OUT@/scaling.dat" using 1:4 lw 2 lc 1 title "library (beyond baseline)", \
     "" using 1:7 lw 2 lc 2 title "curl (per process)", \
     "" using 1:10 lw 2 lc 3 title "aria2c (process / N)", \
     "" using 1:13 lw 2 lc 4 title "libcurl multi (beyond baseline)", \
     "" using 1:16 lw 2 lc 7 title "floor (beyond baseline)", \
     200 with lines dt 3 lc 0 title "goal 200 KiB"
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
plot "@OUT@/thread_start_us.dat" using 1:2 lw 2 dt 3 title "bare thread start", \
     "@OUT@/start_return_us.dat" using 1:2 lw 2 title "StartWithNotify return", \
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
        for k in ("lib_ratio", "multi_ratio", "curl_ratio", "paced_ratio", "floor_ratio",
                  "lib_cpu_ms_per_mib", "multi_cpu_ms_per_mib", "curl_cpu_ms_per_mib",
                  "paced_cpu_ms_per_mib", "floor_cpu_ms_per_mib", "cpu_ratio_pacing"):
            if e.get(k) is None:
                problems.append("figure 1/2 %s: %s missing" % (e["name"], k))
    # The marginal cost may be n/a (a reduced run cannot resolve it); its row must be there.
    if not results.get("cpu_marginal"):
        problems.append("figure 2: no marginal CPU per MiB")
    scaling = results.get("scaling", [])
    if [e["n"] for e in scaling] != cfg["ns"]:
        problems.append("figure 3: not every N was measured")
    for e in scaling:
        for tool, most in (("lib", e["n"]), ("multi", e["n"]), ("floor", e["n"]),
                           ("curl", cfg["curl_max_n"]),
                           ("aria2", cfg["aria2_max_n"])):
            if tool not in e and e["n"] <= most:
                problems.append("figure 3 N=%d: no %s figures" % (e["n"], tool))
    problems += check_latency(results.get("latency", {}), "figure 4")
    return problems
