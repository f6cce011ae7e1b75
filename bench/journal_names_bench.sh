#!/usr/bin/env bash
# What files that another user leaves at journal names cost a user's run:
# whole processes of asm2_run (the PR sample with its knobs, a second run
# into its folder) of two builds in turn ("base" and "new", the order
# swapped every round), beside
#   - foreign: 40 sparse 64 MiB files of nobody's (uid 65534) at journal
#     names of both forms, in a sticky folder;
#   - linked: a journal of the user's that the group may write, rewritten
#     with 15,000 steps and as many undone lines (820 KB) and linked under
#     20 more journal names, in a set-group-ID folder of group 4242.
# Prints per case the median wall time of each build, in ms. Takes root
# (the files are nobody's and the group's), setpriv and truncate.
#
# Usage: bench/journal_names_bench.sh <base bin folder> <new bin folder> [rounds]
set -euo pipefail
BASE="$1"
NEW="$2"
ROUNDS="${3:-11}"
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
S="$ROOT/samples"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
chmod 755 "$WORK"
NOBODY=(setpriv --reuid=65534 --regid=65534 --groups=4242)

# lay_out <case> <folder>: the folder as the case has it.
lay_out() {
  case "$1" in
    foreign)
      mkdir -m 1777 "$2"
      "${NOBODY[@]}" bash -c '
        for i in $(seq 40); do
          case $((i % 3)) in
            0) f="$1/.n$i.$((90000 + i))-1.journal" h="# fenwyx commit journal 1 files" ;;
            1) f="$1/.journal.~$((90000 + i))-1.journal" h="# fenwyx commit journal 2 files" ;;
            2) f="$1/.x$i.sof.~$((90000 + i))-1.journal" h="# fenwyx commit journal 2 files" ;;
          esac
          echo "$h" >"$f" && truncate -s 64M "$f"
        done' _ "$2" ;;
    linked)
      mkdir -m 2775 "$2" && chgrp 4242 "$2"
      {
        printf '# fenwyx commit journal 2 files\ncommit\t0123456789abcdef0123456789abcdef\n'
        for ((i = 0; i < 15000; i++)); do printf 'place\t.x%d.sof.~91-1.tmp\tx%d.sof\tnew\t\n' $i $i; done
        printf 'end\nundo\t15000\n'
        for ((i = 0; i < 15000; i++)); do printf 'undone\t%d\n' $i; done
      } >"$2/.journal.~91-1.journal"
      chmod 664 "$2/.journal.~91-1.journal"
      for i in $(seq 2 21); do "${NOBODY[@]}" ln "$2/.journal.~91-1.journal" "$2/.journal.~91-$i.journal"; done ;;
  esac
}
# One run's wall time in microseconds (the run must succeed).
timed() {
  local start end
  start=$(date +%s%N)
  "$1/asm2_run" --design "$S/designs/varlo_pr.design" --assignments "$S/assignments/varlo_sample.assignments" \
    --ini "$S/knobs/pr_demo.ini" --out "$2/x.sof" >/dev/null 2>&1 ||
    { echo "failed: $1 into $2" >&2; exit 1; }
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}
median() { sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f", m / 1000 }'; }

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| case | base (ms) | new (ms) |\n|---|---|---|\n'
for name in foreign linked; do
  lay_out $name "$WORK/base-$name"
  lay_out $name "$WORK/new-$name"
  timed "$BASE" "$WORK/base-$name" >/dev/null
  timed "$NEW" "$WORK/new-$name" >/dev/null
  : >"$WORK/a" && : >"$WORK/b"
  for round in $(seq "$ROUNDS"); do
    if [ $((round % 2)) -eq 0 ]; then
      timed "$BASE" "$WORK/base-$name" >>"$WORK/a"
      timed "$NEW" "$WORK/new-$name" >>"$WORK/b"
    else
      timed "$NEW" "$WORK/new-$name" >>"$WORK/b"
      timed "$BASE" "$WORK/base-$name" >>"$WORK/a"
    fi
  done
  printf '| %s | %s | %s |\n' "$name" "$(median <"$WORK/a")" "$(median <"$WORK/b")"
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
