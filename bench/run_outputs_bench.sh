#!/usr/bin/env bash
# What a run's output set costs as a user meets it: whole processes, each a
# second run into a folder that holds the first run's outputs (so its commit
# replaces files), of two builds in turn ("base" and "new", the order
# swapped every round). Prints per case the median wall time of each build
# and the median of the rounds' differences (new - base), in ms.
#
# Cases: asm2_run of the sample (a SOF and the statistics report), of the PR
# sample (a SOF, seven mask files and the report) and fw_run of vl5 (66
# files in 21 folders).
#
# Usage: bench/run_outputs_bench.sh <base bin folder> <new bin folder> [rounds]
# (each bin folder holds asm2_run and fw_run, their libraries at ../lib).
set -euo pipefail
BASE="$1"
NEW="$2"
ROUNDS="${3:-41}"
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
S="$ROOT/samples"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# The command of a case for a bin folder, its output under $WORK/<build>.
command_of() {
  local bin="$1" out="$2" name="$3"
  case "$name" in
    sample) echo "$bin/asm2_run --design $S/designs/varlo_sample.design --assignments $S/assignments/varlo_sample.assignments --out $out/sample/sample.sof" ;;
    pr) echo "$bin/asm2_run --design $S/designs/varlo_pr.design --assignments $S/assignments/varlo_sample.assignments --out $out/pr/pr.sof" ;;
    fw_vl5) echo "$bin/fw_run --run $S/pcf/varlo/vl5_run.txtpb $out/fw" ;;
  esac
}
# One run's wall time in ms (the run must succeed).
timed() {
  local start end
  start=$(date +%s%N)
  $1 >/dev/null 2>&1 || { echo "failed: $1" >&2; exit 1; }
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}
median() { sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f", m / 1000 }'; }

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| case | base (ms) | new (ms) | new - base (ms, median of rounds) |\n|---|---|---|---|\n'
for name in sample pr fw_vl5; do
  a="$(command_of "$BASE" "$WORK/base" "$name")"
  b="$(command_of "$NEW" "$WORK/new" "$name")"
  # The first runs make the folders and their first outputs.
  timed "$a" >/dev/null
  timed "$b" >/dev/null
  : >"$WORK/a" && : >"$WORK/b" && : >"$WORK/d"
  for round in $(seq "$ROUNDS"); do
    if [ $((round % 2)) -eq 0 ]; then
      ta=$(timed "$a")
      tb=$(timed "$b")
    else
      tb=$(timed "$b")
      ta=$(timed "$a")
    fi
    echo "$ta" >>"$WORK/a"
    echo "$tb" >>"$WORK/b"
    echo $((tb - ta)) >>"$WORK/d"
  done
  printf '| %s | %s | %s | %s |\n' "$name" "$(median <"$WORK/a")" "$(median <"$WORK/b")" "$(median <"$WORK/d")"
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
