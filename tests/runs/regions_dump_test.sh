#!/usr/bin/env bash
# The regions debug dump of asm2_run (knob "asm_debug_regions" of
# samples/knobs/pr_demo.ini) is the run's diagnostic, not one of its
# outputs:
#   - a run that fails leaves its own whole dump at the path its report and
#     messages name, holding the verification's comparison lines up to its
#     last, over an earlier run's dump and into a new folder (which stays,
#     holding the dump alone), while no SOF or mask file of it is put in
#     place: a static region changed against a base revision (16026), the
#     second revision against the base with the changed partition not
#     recompiled (16026 with 18935 and 18936), and an internal error of the
#     security verification (knob "debug_pr_security", a partition without
#     attack vectors: exit 2);
#   - a run stopped by SIGTERM or SIGINT with its new files written leaves
#     the previous dump byte for byte and no temporary file; into a new
#     folder it leaves no folder;
#   - a run that puts its outputs in place (also one stopped during its
#     commit) puts its whole dump in place, as a run into a new folder
#     writes it;
#   - a dump that is a pipe with a reader is written to it in place, whole;
#   - a dump the disk cannot take (a full disk, a failed rename) leaves the
#     previous one, and the run says so (one that would succeed fails).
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

# ends_with <dump> <line>: the dump's last line is the line.
ends_with() {
  local end
  end="$(tail -n 1 "$1" 2>/dev/null)"
  [ "$end" = "$2" ] || fail "$1 ends with \"$end\", not \"$2\""
}
# failed_run <case> <expected code> <earlier folder> <line> <comparison line> <last line> <asm2_run arguments but --out...>:
# over the earlier folder's outputs, then into a new folder: the run's
# dump, whose lines hold the comparison line and end with the last line,
# and every other file as it was.
failed_run() {
  local name="$1" code="$2" earlier="$3" line="$4" compared="$5" last="$6"
  shift 6
  case_name="$name, over an earlier run's outputs"
  rm -rf f && cp -a "$earlier" f
  run "$code" - - 0 "$@" --out f/pr.sof
  expect_grep run.txt "$line"
  grep -q -x -F -- "$compared" f/$DUMP || fail "the dump holds no line \"$compared\""
  ends_with f/$DUMP "$last"
  [ "$(cd f && find . | sort)" = "$(cd "$earlier" && find . | sort)" ] || fail "files of f: $(cd f && find . | sort)"
  local file
  for file in $(cd "$earlier" && find . -type f ! -name $DUMP); do
    cmp -s "f/$file" "$earlier/$file" || fail "$file changed"
  done
  case_name="$name, into a new folder"
  rm -rf new
  run "$code" - - 0 "$@" --out new/sub/pr.sof
  [ "$(cd new && find . | sort | tr '\n' ' ')" = ". ./sub ./sub/$DUMP " ] ||
    fail "left in new: $(cd new && find . | sort | tr '\n' ' ')"
  ends_with new/sub/$DUMP "$last"
}
HINT='Refer to "pr.asm_debug_regions.log" file for more detailed information.'
failed_run "a changed static region" 1 earlier "^Regions debug dump: $WORK/f/$DUMP$" \
  "Found BIT DIFFERENCES in masked static CRAMbits!" "ASM2_PR_REGIONS_ANALYZER - preserved logic verification FAILED" \
  "${FAILING[@]}"

# The second revision changes top.u2: recompiled, it passes; with top.u1
# recompiled instead, top.u2's preserved bits differ from the base.
REV2=(--design "$SAMPLES/designs/varlo_pr_rev2.design" --ini "$INI" --base-revision base/pr.sof)
case_name="the second revision"
run 0 - - 0 "${REV2[@]}" --recompiled top.u2 --out rev2/pr.sof
failed_run "the second revision, the changed partition not recompiled" 1 rev2 \
  "^  16026 Preserved logic verification failed for preserved CRAM bits\. $HINT$" \
  "Found invalid BIT DIFFERENCES in preserved CRAM!" "ASM2_PR_REGIONS_ANALYZER - preserved logic verification FAILED" \
  "${REV2[@]}" --recompiled top.u1
expect_grep run.txt "^    18935 The bit at "
expect_grep run.txt "^  18936 Using revision $WORK/base/top\.u2\.cmsf as a baseline for top\.u2 mask verification$"

# With the security verification on and no hierarchical partition, top.u1
# is checked against its SMSF, and top.u1.u2, which has no attack vectors,
# stops the run.
grep -v hierarchy_flag "$SAMPLES/designs/varlo_pr_rev2.design" >flat.design
printf 'asm_debug_regions = on\ndebug_pr_security = on\n' >security.ini
failed_run "an internal error of the security verification" 2 rev2 \
  "^The attack vector information from previous compilation stage is missing for region top\.u1\.u2$" \
  "Compare top.u1 vectors - looks good" "ASM2_PR_REGIONS_ANALYZER - top.u1 security mask looks good" \
  --design flat.design --ini security.ini --base-revision base/pr.sof --recompiled top.u2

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

# A dump that cannot be written whole (a full disk) or put in place (its
# rename fails) leaves the previous one, and the run says so: one that
# would otherwise succeed fails, its outputs in place.
case_name="a dump the disk cannot take, of a run that succeeds"
rm -rf f && cp -a earlier f
FWX_FULL=asm_debug FWX_WRITE_PATHS=asm_debug LD_PRELOAD="$SHIM" timeout 120 "$ASM" "${PR[@]}" --out f/pr.sof >run.txt 2>&1
code=$?
[ $code -eq 1 ] || fail "exit code $code, not 1"
expect_grep run.txt "^asm2_run: $WORK/f/$DUMP: cannot be written whole \(a write to it failed\), so the previous file stays; the run's outputs were put in place$"
cmp -s f/$DUMP earlier/$DUMP || fail "the previous dump did not stay"
[ -z "$(hidden f)" ] || fail "left: $(hidden f)"
case_name="a dump that cannot be put in place, of a run that fails"
rm -rf g && cp -a rev2 g
FWX_FAIL=rename:1 LD_PRELOAD="$SHIM" timeout 120 "$ASM" "${REV2[@]}" --recompiled top.u1 --out g/pr.sof >run.txt 2>&1
code=$?
[ $code -eq 1 ] || fail "exit code $code, not 1"
expect_grep run.txt "^Warning: $WORK/g/$DUMP: cannot be replaced \(Input/output error\); the run's diagnostic was not put in place$"
cmp -s g/$DUMP rev2/$DUMP || fail "the previous dump did not stay"
[ -z "$(hidden g)" ] || fail "left: $(hidden g)"

finish "the regions debug dump is the run's diagnostic" run.txt
