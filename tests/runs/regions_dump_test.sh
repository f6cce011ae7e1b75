#!/usr/bin/env bash
# The regions debug dump of asm2_run (knob "asm_debug_regions" of
# samples/knobs/pr_demo.ini) is one of the run's outputs:
#   - a run that puts nothing in place (stopped by SIGTERM or SIGINT with its
#     new files written, or failed: a static region changed against a base
#     revision, 16026) leaves the previous dump byte for byte and no
#     temporary file; into a new folder it leaves no folder;
#   - a run that puts its outputs in place (also one stopped during its
#     commit) puts its whole dump in place, as a run into a new folder
#     writes it;
#   - a dump that is a pipe with a reader is written to it in place, whole.
# Usage: regions_dump_test.sh <asm2_run> <stop shim> <samples folder>
set -uo pipefail
export LC_ALL=C
ASM="$1"
SHIM="$2"
SAMPLES="$3"
source "$(dirname "$0")/../common/script_setup.sh"

INI="$SAMPLES/knobs/pr_demo.ini"
PR=(--design "$SAMPLES/designs/varlo_pr.design" --ini "$INI")
DUMP=pr.asm_debug_regions.log

# run <expected code> <stop point> <signal> <wait> <asm2_run arguments...>:
# asm2_run with a time limit into run.txt, stopped by the stop shim at the
# stop point with the signal ("-": not stopped).
run() {
  local code="$1" at="$2" sig="$3" wait="$4"
  shift 4
  if [ "$at" = - ]; then
    timeout 120 "$ASM" "$@" >run.txt 2>&1
  else
    FWX_STOP_AT="$at" FWX_STOP_SIGNAL="$sig" FWX_STOP_WAIT="$wait" LD_PRELOAD="$SHIM" timeout 120 "$ASM" "$@" \
      >run.txt 2>&1
  fi
  local got=$?
  [ $got -eq "$code" ] || fail "exit code $got, not $code"
}
# hidden <folder>: the hidden entries of the folder, one line.
hidden() {
  (cd "$1" && find . -name '.*' ! -name . | sort | tr '\n' ' ')
}

case_name="the runs into new folders"
run 0 - - 0 "${PR[@]}" --out f/pr.sof
# A run's whole dump into f/, and that run's outputs as the base revision
# of the failing run.
cp f/$DUMP whole.log
[ -s whole.log ] || fail "no dump"
cp -a f base
printf 'the previous dump\n' >f/$DUMP
cp -a f earlier
cp "$SAMPLES/designs/varlo_intents.design" .
sed 's/bits: "10101010"/bits: "10101011"/' "$SAMPLES/designs/varlo_pr.design" >changed.design
FAILING=(--design changed.design --ini "$INI" --base-revision base/pr.sof --recompiled top.u2)

# nothing_in_place <case> <expected code> <stop point> <signal> <line> <asm2_run arguments but --out...>:
# over the earlier outputs, then into a new folder.
nothing_in_place() {
  local name="$1" code="$2" at="$3" sig="$4" line="$5"
  shift 5
  case_name="$name, over a previous dump"
  rm -rf f && cp -a earlier f
  run "$code" "$at" "$sig" 1 "$@" --out f/pr.sof
  expect_grep run.txt "$line"
  cmp -s f/$DUMP earlier/$DUMP || fail "the previous dump changed: now $(stat -c %s f/$DUMP) bytes"
  [ -z "$(hidden f)" ] || fail "left in f: $(hidden f)"
  case_name="$name, into a new folder"
  run "$code" "$at" "$sig" 1 "$@" --out new/sub/pr.sof
  expect_grep run.txt "$line"
  [ ! -e new ] || fail "the folders the run made stay: $(find new)"
}
nothing_in_place "SIGTERM before the commit" 143 fsync:1 TERM "^asm2_run: stopped by SIGTERM; nothing was put in place$" \
  "${PR[@]}"
nothing_in_place "SIGINT before the commit" 130 fsync:1 INT "^asm2_run: stopped by SIGINT; nothing was put in place$" \
  "${PR[@]}"
nothing_in_place "a run that fails" 1 - - "^No output written: the run failed" "${FAILING[@]}"

# whole_dump <case> <expected code> <stop point> <signal> <line>: over the
# earlier outputs.
whole_dump() {
  local name="$1" code="$2" at="$3" sig="$4" line="$5"
  case_name="$name"
  rm -rf f && cp -a earlier f
  run "$code" "$at" "$sig" 0 "${PR[@]}" --out f/pr.sof
  expect_grep run.txt "$line"
  cmp -s f/$DUMP whole.log || fail "the dump in place holds $(stat -c %s f/$DUMP) bytes, not the run's whole dump"
}
whole_dump "a run that succeeds" 0 - - "^Regions debug dump: $WORK/f/$DUMP$"
whole_dump "SIGTERM during the commit" 143 rename:2 TERM "^asm2_run: stopped by SIGTERM once its outputs were put in place$"

case_name="a dump that is a pipe with a reader"
rm -rf f && mkdir f && mkfifo f/$DUMP
timeout 120 cat f/$DUMP >piped.log &
reader=$!
run 0 - - 0 "${PR[@]}" --out f/pr.sof
wait $reader || fail "the reader: exit code $?"
cmp -s piped.log whole.log || fail "the reader got $(stat -c %s piped.log) bytes, not the run's whole dump"
[ -p f/$DUMP ] || fail "the pipe was replaced"

finish "the regions debug dump is one of the run's outputs" run.txt
