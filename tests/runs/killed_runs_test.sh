#!/usr/bin/env bash
# Runs killed (SIGKILL) part way, then run again into the same folder: the
# second run repairs what the first left and says so, and the folder then
# holds exactly the second run's set, byte for byte as a run into a new
# folder, with no temporary file, journal or staging folder left. Each run
# is killed at each rename of its commit in turn (the stop shim counts the
# renames), and once before any (its new files written and flushed):
#   - asm2_run: varlo_pr (its SOF, six mask files, report and regions debug
#     dump) into a folder that holds varlo_regions' outputs under the same
#     SOF name; the files only the earlier run wrote stay as they were;
#     teskar_asd with its check points in the working folder (a commit
#     over two folders);
#   - fw_run: brenic3 over vl4's outputs (files replaced and removed,
#     folders fw_run made removed) and vl4 over brenic3's (folders made),
#     also killed at the first rename of its staging (before the commit).
# Usage: killed_runs_test.sh <asm2_run> <fw_run> <stop shim> <samples folder>
set -uo pipefail
export LC_ALL=C
ASM="$1"
FW="$2"
SHIM="$3"
SAMPLES="$4"
source "$(dirname "$0")/../common/script_setup.sh"

# killed <stop point> <program and arguments...>: the program, killed at
# the stop point ("rename:3", "fsync:1"); fails the case unless it died of
# the kill.
killed() {
  local at="$1"
  shift
  FWX_STOP_AT="$at" LD_PRELOAD="$SHIM" timeout 120 "$@" >killed.txt 2>&1
  local code=$?
  [ $code -eq 137 ] || fail "exit code $code of the killed run, not 137"
}
# hidden <folder>: the hidden entries of the folder, one line.
hidden() {
  (cd "$1" && find . -name '.*' ! -name . | sort | tr '\n' ' ')
}
# renames <log> <awk condition>: the numbers of the logged renames that
# meet the condition ($4 the source, $5 the target).
renames() {
  awk "\$1 == \"rename\" && ($2) { print \$2 }" "$1"
}

case_name="the runs into new folders"
PR=(--design "$SAMPLES/designs/varlo_pr.design" --ini "$SAMPLES/knobs/pr_demo.ini")
"$ASM" "${PR[@]}" --out ref/pr.sof >ref.txt 2>&1 || fail "the run into a new folder: exit code $?"
"$ASM" --design "$SAMPLES/designs/varlo_regions.design" --out earlier/pr.sof >earlier.txt 2>&1 ||
  fail "the earlier run: exit code $?"
# The files the second run writes (but its statistics report and regions
# debug dump, which hold times and paths), and those only the earlier run
# wrote.
written="$(cd ref && ls | grep -v -e '^asm2_statistics.log$' -e '\.asm_debug_regions\.log$')"
only_earlier="$(ls earlier | grep -v -x -F "$(ls ref)")"
[ -n "$only_earlier" ] || fail "the earlier run wrote no file of its own"
cp -a earlier count
FWX_STOP_LOG="$WORK/asm.log" LD_PRELOAD="$SHIM" "$ASM" "${PR[@]}" --out count/pr.sof >/dev/null 2>&1 ||
  fail "the counted run: exit code $?"
points="$(renames asm.log 1 | sed 's/^/rename:/') fsync:1"
[ "$(renames asm.log 1 | wc -l)" -eq 9 ] || fail "$(renames asm.log 1 | wc -l) renames, not 9: $(cat asm.log)"
for at in $points; do
  case_name="asm2_run killed at $at"
  rm -rf f && cp -a earlier f
  killed "$at" "$ASM" "${PR[@]}" --out f/pr.sof
  "$ASM" "${PR[@]}" --out f/pr.sof >again.txt 2>&1 || fail "the second run: exit code $?"
  if [ "$at" = fsync:1 ]; then
    expect_grep again.txt "^Repaired $WORK/f: removed 9 temporary files of runs that ended \(process [0-9]+\)$"
  else
    expect_grep again.txt "^Repaired $WORK/f: finished the commit of 9 files of a run that ended \(process [0-9]+\)$"
  fi
  for file in $written; do cmp -s "f/$file" "ref/$file" || fail "$file is not as a run into a new folder writes it"; done
  for file in $only_earlier; do cmp -s "f/$file" "earlier/$file" || fail "$file of the earlier run changed"; done
  [ -z "$(hidden f)" ] || fail "left in f: $(hidden f)"
done

# An ASD run whose check points (knob "asm2_asd_generate_test_data") go to
# the working folder, apart from the SOF's: its commit spans two folders,
# each with a journal of its own, and the next run repairs both.
ASD=(--design "$SAMPLES/designs/teskar_asd.design" --ini "$SAMPLES/knobs/asd_test_data.ini")
case_name="the ASD runs into new folders"
"$ASM" "${ASD[@]}" --out asd_ref/t.sof >ref.txt 2>&1 || fail "the ASD run into a new folder: exit code $?"
rm -f asm.log
FWX_STOP_LOG="$WORK/asm.log" LD_PRELOAD="$SHIM" "$ASM" "${ASD[@]}" --out asd_count/t.sof >/dev/null 2>&1 ||
  fail "the counted ASD run: exit code $?"
# The SOF, its SMH file, the statistics report and the check points.
[ "$(renames asm.log 1 | wc -l)" -eq 4 ] || fail "$(renames asm.log 1 | wc -l) renames, not 4: $(cat asm.log)"
for at in $(renames asm.log 1 | sed 's/^/rename:/'); do
  case_name="asm2_run with check points killed at $at"
  rm -rf f asd_check_points.txt
  killed "$at" "$ASM" "${ASD[@]}" --out f/t.sof
  "$ASM" "${ASD[@]}" --out f/t.sof >again.txt 2>&1 || fail "the second run: exit code $?"
  expect_grep again.txt "^Repaired $WORK/f: finished the commit of 3 files of a run that ended \(process [0-9]+\)$"
  expect_grep again.txt "^Repaired $WORK: finished the commit of 1 file of a run that ended \(process [0-9]+\)$"
  for file in t.sof t.sof.smh; do cmp -s "f/$file" "asd_ref/$file" || fail "$file is not as a run into a new folder writes it"; done
  # The check points are drawn anew by each run: a whole file of points.
  [ -s asd_check_points.txt ] && [ -z "$(tail -c 1 asd_check_points.txt)" ] &&
    ! grep -q -v -E '^\([0-9]+,[0-9]+,[0-9]+\) [0-9]+$' asd_check_points.txt ||
    fail "the check points are not whole: $(cat asd_check_points.txt)"
  [ -z "$(hidden f)" ] && [ -z "$(ls -A | grep '^\.')" ] || fail "left: $(hidden f) $(ls -A | grep '^\.')"
done

# fw_run: each data set over the other's outputs.
for pair in "vl4 brenic3" "brenic3 vl4"; do
  set -- $pair
  before="$1" after="$2"
  run_file() { ls "$SAMPLES"/pcf/*/"$1_run.txtpb"; }
  rm -rf ref earlier count
  "$FW" --run "$(run_file "$after")" ref >ref.txt 2>&1 || fail "$after into a new folder: exit code $?"
  "$FW" --run "$(run_file "$before")" earlier >earlier.txt 2>&1 || fail "$before: exit code $?"
  cp -a earlier count
  rm -f fw.log
  FWX_STOP_LOG="$WORK/fw.log" LD_PRELOAD="$SHIM" "$FW" --run "$(run_file "$after")" count >/dev/null 2>&1 ||
    fail "the counted run: exit code $?"
  # The commit's renames move files between the output folder and its
  # aside folder, or out of the staging folder into the output folder;
  # the first rename within the staging folder comes before the commit.
  commit="$(renames fw.log '$5 !~ /\.fw_run\.stage\./ || $5 ~ /\.fw_run\.aside\//')"
  staged="$(renames fw.log '$4 ~ /\.fw_run\.stage\./ && $5 ~ /\.fw_run\.stage\./ && $5 !~ /\.fw_run\.aside\//' | head -1)"
  [ "$(echo $commit | wc -w)" -ge 11 ] || fail "$after over $before: only $(echo $commit | wc -w) commit renames"
  for n in $staged $commit; do
    case_name="fw_run $after over $before killed at rename $n"
    rm -rf f && cp -a earlier f
    killed "rename:$n" "$FW" --run "$(run_file "$after")" f
    "$FW" --run "$(run_file "$after")" f >again.txt 2>&1 || fail "the second run: exit code $?"
    if [ "$n" = "$staged" ]; then
      expect_grep again.txt "^Repaired f: removed the staging folder of a run that ended \(process [0-9]+\)$"
    else
      expect_grep again.txt "^Repaired f: finished the commit of [0-9]+ files of a run that ended \(process [0-9]+\)$"
    fi
    diff -r ref f >diff.txt || fail "f is not as a run into a new folder writes it: $(head -5 diff.txt)"
    [ "$(cd f && find . | sort)" = "$(cd ref && find . | sort)" ] || fail "the folders of f differ"
    "$FW" --check "$SAMPLES/pcf/"*/"${after}_run.sha256" f >check.txt 2>&1 || fail "--check: $(tail -1 check.txt)"
    [ "$(hidden f)" = "./.fw_run.outputs " ] || fail "left in f: $(hidden f)"
  done
done

finish "every killed run was repaired by the next" again.txt killed.txt
