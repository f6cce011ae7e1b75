#!/usr/bin/env bash
# A run's outputs through asm2_run are one set: a run that fails leaves every
# file of its output folder byte for byte and no new one. In a temporary
# folder:
#   - varlo_pr into out/, then runs into the same folder (a copy of it) that
#     fail: varlo_pr_rev2 against out/ without --recompiled (16026); with
#     knob "debug_pr_security" and the base top.u1.smsf missing, a folder or
#     a link to /dev/zero; a partition name of 300 bytes; a record without
#     its prpof_hash; a damaged pmsf_meta.pb in the device database;
#   - two partitions of one name and ASD regions of one id: refused when the
#     design loads, naming the file and the name;
#   - Brenic's MSF-only mode with a partition named like the output: refused
#     before anything is written;
#   - teskar_asd into asd/, then a variant with region id 33 (23504);
#   - a run from a working folder that was deleted: the statistics report
#     goes beside the SOF.
# Usage: output_set_test.sh <asm2_run> <samples folder> <device database>
set -uo pipefail
export LC_ALL=C
RUN="$1"
SAMPLES="$2"
DDB="$3"
source "$(dirname "$0")/../common/script_setup.sh"

# inodes <folder>: each entry's name and inode (a file replaced by a rename
# gets a new inode, even with the same bytes).
inodes() {
  (cd "$1" && find . -mindepth 1 -maxdepth 1 -printf '%f %i\n' | sort)
}

# same_folder <folder> <copy> [<inodes before>]: the same names (hidden ones
# included) with the same bytes, and no file replaced.
same_folder() {
  local a="$1" b="$2"
  [ $# -lt 3 ] || [ "$(inodes "$a")" = "$3" ] || fail "files of $a were replaced"
  [ "$(ls -A "$a" | sort)" = "$(ls -A "$b" | sort)" ] ||
    fail "files of $a: [$(ls -A "$a" | tr '\n' ' ')], before: [$(ls -A "$b" | tr '\n' ' ')]"
  local f
  for f in $(ls -A "$b"); do
    if [ -f "$b/$f" ] && [ ! -L "$b/$f" ]; then
      cmp -s "$a/$f" "$b/$f" || fail "$f changed"
    fi
  done
}

# failing_run <code> <expected output regex> <asm2_run arguments...>: runs
# into a copy of out/ (folder f/; a base revision is the base run's in
# out/: a run may not write over the files it reads) and expects the code,
# the text and f/ unchanged.
failing_run() {
  local code="$1" expect="$2"
  shift 2
  rm -rf f before && cp -a out f && cp -a f before
  local ids
  ids="$(inodes f)"
  "$RUN" "$@" >run.txt 2>&1
  local got=$?
  [ $got -eq "$code" ] || fail "exit code $got, not $code"
  grep -q -E -- "$expect" run.txt || fail "no line matches \"$expect\""
  same_folder f before "$ids"
}

case_name="base run"
"$RUN" --design "$SAMPLES/designs/varlo_pr.design" --out out/varlo_pr.sof >base.txt 2>&1 || fail "exit code $?"
[ "$(ls out | sort | tr '\n' ' ')" = "asm2_statistics.log top.u1.pmsf top.u1.smsf top.u1.u2.pmsf top.u2.cmsf top.u2.smsf varlo_pr.sof varlo_pr.static.msf " ] ||
  fail "files of out: $(ls out | tr '\n' ' ')"

case_name="a verification that fails"
failing_run 1 "^  16026 Preserved logic verification failed" \
  --design "$SAMPLES/designs/varlo_pr_rev2.design" --out f/varlo_pr.sof --base-revision out/varlo_pr.sof
grep -q "^No output written: the run failed, every previous file stays as it was$" run.txt || fail "no closing line"

printf 'debug_pr_security = on\n' >security.ini
for variant in missing folder zero; do
  case_name="debug_pr_security with the base top.u1.smsf $variant"
  rm -rf f base before && cp -a out f && cp -a out base
  rm base/top.u1.smsf
  case $variant in
    folder) mkdir base/top.u1.smsf ;;
    zero) ln -s /dev/zero base/top.u1.smsf ;;
  esac
  cp -a f before
  ids="$(inodes f)"
  "$RUN" --design "$SAMPLES/designs/varlo_pr_rev2.design" --out f/varlo_pr.sof --base-revision base/varlo_pr.sof \
    --recompiled top.u2 --ini security.ini >run.txt 2>&1
  code=$?
  [ $code -eq 1 ] || fail "exit code $code, not 1"
  grep -q "failed: the run posted" run.txt || fail "no failure line"
  same_folder f before "$ids"
done

case_name="a partition name of 300 bytes"
cp "$SAMPLES/designs/varlo_intents.design" .
long="$(printf 'x%.0s' $(seq 300))"
sed "s/\"top.u1.u2\"/\"$long\"/" "$SAMPLES/designs/varlo_pr.design" >long.design
failing_run 2 "would be longer than 255 bytes" --design long.design --out f/varlo_pr.sof

case_name="a record without its prpof_hash"
sed '/prpof_hash: "c0ffee01"/d' "$SAMPLES/designs/varlo_pr.design" >no_prpof.design
failing_run 2 "^Partition top.u1 holds PR security data, but its revision record has no prpof_hash$" \
  --design no_prpof.design --out f/varlo_pr.sof

case_name="a damaged pmsf_meta.pb"
cp -a "$DDB" ddb
head -c 20 "$DDB/14nm/vx100/pmsf_meta.pb" >ddb/14nm/vx100/pmsf_meta.pb
failing_run 2 "ddb/14nm/vx100/pmsf_meta.pb" --ddb ddb --design "$SAMPLES/designs/varlo_pr.design" \
  --out f/varlo_pr.sof

case_name="two partitions of one name"
sed 's/name: "top.u2"/name: "top.u1"/' "$SAMPLES/designs/varlo_pr.design" >twice.design
line="$(grep -n 'name: "top.u1"' twice.design | tail -1 | cut -d: -f1)"
failing_run 1 "^asm2_run: $WORK/twice.design:$line: PR regions 1 and 3 are both named \"top.u1\"$" \
  --design "$WORK/twice.design" --out f/varlo_pr.sof

case_name="ASD regions of one id"
cp "$SAMPLES/designs/teskar_intents.design" .
sed 's/name: "7"/name: "01"/' "$SAMPLES/designs/teskar_asd.design" >same_id.design
line="$(grep -n 'name: "01"' same_id.design | cut -d: -f1)"
failing_run 1 "^asm2_run: $WORK/same_id.design:$line: ASD regions \"1\" and \"01\" both read as region id 1$" \
  --design "$WORK/same_id.design" --out f/varlo_pr.sof

case_name="Brenic's MSF-only mode with a partition named like the output"
"$RUN" --design "$SAMPLES/designs/brenic_pr.design" --assignments "$SAMPLES/assignments/brenic_sample.assignments" \
  --out b/p1.msf >run.txt 2>&1
code=$?
[ $code -eq 2 ] || fail "exit code $code, not 2"
grep -q "^The mask file of partition p1 would replace the run's output $WORK/b/p1.msf$" run.txt || fail "no refusal"
[ -z "$(ls -A b 2>/dev/null)" ] || fail "files in b: $(ls -A b)"

case_name="an ASD region id above 32"
"$RUN" --design "$SAMPLES/designs/teskar_asd.design" --out asd/teskar_asd.sof >asd.txt 2>&1 || fail "exit code $?"
sed 's/name: "7"/name: "33"/' "$SAMPLES/designs/teskar_asd.design" >id33.design
rm -rf before && cp -a asd before
ids="$(inodes asd)"
"$RUN" --design id33.design --out asd/teskar_asd.sof >run.txt 2>&1
code=$?
[ $code -eq 1 ] || fail "exit code $code, not 1"
grep -q "Error (23504): Found ASD region ID 33" run.txt || fail "no 23504"
same_folder asd before "$ids"

case_name="a working folder that was deleted"
mkdir gone
(cd gone && rmdir "$WORK/gone" && "$RUN" --design "$SAMPLES/designs/varlo_sample.design" \
  --assignments "$SAMPLES/assignments/varlo_sample.assignments" --out "$WORK/stats/sample.sof") >run.txt 2>&1 ||
  fail "exit code $?"
[ "$(ls stats | tr '\n' ' ')" = "asm2_statistics.log sample.sof " ] || fail "files of stats: $(ls stats | tr '\n' ' ')"
grep -q "^                 bcm " stats/asm2_statistics.log || fail "no bcm row in the report"

finish "the failed runs left every output as it was" run.txt
