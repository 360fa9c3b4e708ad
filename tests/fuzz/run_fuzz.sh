#!/usr/bin/env bash
# run_fuzz.sh TARGET SEED_DIR WORK_DIR SECONDS: runs one libFuzzer target for SECONDS over its
# seed corpus and what earlier runs added (WORK_DIR/corpus); a crashing input is written to
# WORK_DIR/artifacts/ and fails the run. Targets that keep threads and a connection pool between
# inputs leave LeakSanitizer to the end of the run (a per-input scan of every thread costs most
# of the time): tests/fuzz/TARGET.flags holds such extra libFuzzer flags.
set -euo pipefail
target=$1 seeds=$2 work=$3 seconds=$4
# The fuzz build's shared libraries use the shared sanitizer runtime, which the loader may list
# after libc; that order is fine for these programs.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}:verify_asan_link_order=0"
mkdir -p "${work}/corpus" "${work}/artifacts"
# Per-input time-out well below the run: a hang is a finding, not a slow input.
flags=()
flagfile="$(dirname "$0")/$(basename "${target}").flags"
if [ -f "${flagfile}" ]; then read -r -a flags < "${flagfile}"; fi
exec "${target}" "${flags[@]}" -max_total_time="${seconds}" -timeout=20 -rss_limit_mb=2560 -print_final_stats=1 \
  -artifact_prefix="${work}/artifacts/" "${work}/corpus" "${seeds}"
