#!/usr/bin/env bash
# Runs killed (SIGKILL) part way, then run again into the same folder: the
# second run repairs what the first left (and says so), and the folder then
# holds exactly the second run's set, byte for byte as a run into a new
# folder, with no temporary file, journal or staging folder left. Each run
# is killed at every call of its commit that changes a file (every write
# of a journal, rename, link, unlink and fsync: the stop shim counts them),
# from the first flush of its new files on:
#   - asm2_run: varlo_pr (its SOF, six mask files, report and regions debug
#     dump) into a folder that holds varlo_regions' outputs under the same
#     SOF name; the files only the earlier run wrote stay as they were;
#     teskar_asd with its check points in the working folder (a commit
#     over two folders, repaired together);
#   - fw_run: brenic3 over vl4's outputs (files replaced and removed,
#     folders fw_run made removed) and vl4 over brenic3's (folders made),
#     from the first file it stages on; the second under umask 002, in a
#     folder its group may write into, as a team has it (where a staging
#     folder not as its run made it is left alone).
# A repair can be killed too: for one kill in the middle of each commit,
# the second run is killed at every call of its repair, and a third run
# then leaves the folder as a run into a new folder does.
# One part at a time (so the parts run side by side): asm2_pr, asm2_asd,
# or fw_<earlier data set>_<data set> (fw_vl4_brenic3, fw_brenic3_vl4).
# Usage: killed_runs_test.sh <asm2_run> <fw_run> <stop shim> <samples folder> <part>
source "$(dirname "$0")/runs_start.sh" "$@"
source "$(dirname "$0")/runs_common.sh"
# The journals' writes are seen with the other calls.
export FWX_WRITE_PATHS=journal

# calls_from <log> <awk condition>: the numbers of the logged calls from
# the first that meets the condition on.
calls_from() {
  awk "!on && ($2) { on = 1 } on { print \$3 }" "$1"
}
# repair_calls <log> <pid>: the numbers of the logged calls up to the last
# that touches a file of process <pid> (what the repair of its leftovers
# does, with the flushes among them).
repair_calls() {
  awk -v p=".$2-" -v t=".~$2-" '(index($0, p) || index($0, t)) { last = NR } { n[NR] = $3 } END { for (i = 1; i <= last; ++i) print n[i] }' "$1"
}
# left_by <folder>...: the process number a killed run's hidden files carry.
left_by() {
  find "$@" -maxdepth 1 -name '.*' | sed -n -E 's/.*\.~?([0-9]+)-[0-9A-Za-z]+(\.(tmp|old|journal))?$/\1/p' | head -1
}

# again <folder> <log or ""> <program and arguments...>: the run after a
# kill: succeeds, says it repaired when something was left (the killed
# run's lock files, which hold nothing, go unsaid; the checks after it see
# them gone).
again() {
  local folder="$1" log="$2"
  shift 2
  local left
  left="$(hidden "$folder" | tr ' ' '\n' | grep -v -E '^$|/\.run\.~[0-9]+-[0-9]+\.lock$' | tr '\n' ' ')"
  if [ -n "$log" ]; then
    rm -f "$log"
    FWX_STOP_LOG="$log" LD_PRELOAD="$SHIM" "$@" >again.txt 2>&1 || fail "the next run: exit code $?: $(tail -2 again.txt)"
  else
    "$@" >again.txt 2>&1 || fail "the next run: exit code $?: $(tail -2 again.txt)"
  fi
  if [ -n "$left" ]; then
    grep -q '^Repaired ' again.txt || fail "the next run did not say what it repaired of: $left"
  fi
}

if [ "$PART" = asm2_pr ]; then
# The asm2_run cases: the second run repaired, and the folder as a run
# into a new one leaves it.
PR=(--design "$SAMPLES/designs/varlo_pr.design" --ini "$SAMPLES/knobs/pr_demo.ini")
case_name="the asm2_runs into new folders"
"$ASM" "${PR[@]}" --out ref/pr.sof >ref.txt 2>&1 || fail "the run into a new folder: exit code $?"
"$ASM" --design "$SAMPLES/designs/varlo_regions.design" --out earlier/pr.sof >earlier.txt 2>&1 ||
  fail "the earlier run: exit code $?"
# The files the second run writes (but its statistics report and regions
# debug dump, which hold times and paths), and those only the earlier run
# wrote.
written="$(cd ref && ls | grep -v -e '^asm2_statistics.log$' -e '\.asm_debug_regions\.log$')"
only_earlier="$(ls earlier | grep -v -x -F "$(ls ref)")"
[ -n "$only_earlier" ] || fail "the earlier run wrote no file of its own"
# pr_holds <folder> <what>: the folder holds the second run's set.
pr_holds() {
  local file
  for file in $written; do cmp -s "$1/$file" "ref/$file" || fail "$2: $file is not as a run into a new folder writes it"; done
  for file in $only_earlier; do cmp -s "$1/$file" "earlier/$file" || fail "$2: $file of the earlier run changed"; done
  [ -z "$(hidden "$1")" ] || fail "$2: left in $1: $(hidden "$1")"
}
cp -a earlier count
logged asm.log "$ASM" "${PR[@]}" --out count/pr.sof
points="$(calls_from asm.log '$1 == "fsync"')"
[ "$(echo $points | wc -w)" -ge 30 ] || fail "only $(echo $points | wc -w) calls in the commit: $(cat asm.log)"
grep -q '^write .*journal' asm.log || fail "no write of the journal seen: $(cat asm.log)"
for at in $points; do
  case_name="asm2_run killed at call $at ($(awk -v n="$at" '$3 == n { print $1 }' asm.log))"
  rm -rf f && cp -a earlier f
  killed "any:$at" "$ASM" "${PR[@]}" --out f/pr.sof
  again f "" "$ASM" "${PR[@]}" --out f/pr.sof
  pr_holds f "after a kill"
done

# A repair killed: the first run killed at its fifth rename, the second
# at each call of its repair, then a third run.
case_name="asm2_run's repair killed"
rm -rf killed_first && cp -a earlier killed_first
killed "any:$(awk '$1 == "rename" && $2 == 5 { print $3 }' asm.log)" "$ASM" "${PR[@]}" --out killed_first/pr.sof
pid="$(left_by killed_first)"
[ -n "$pid" ] || fail "the killed run left nothing: $(hidden killed_first)"
rm -rf f && cp -a killed_first f
again f repair.log "$ASM" "${PR[@]}" --out f/pr.sof
repair_points="$(repair_calls repair.log "$pid")"
[ "$(echo $repair_points | wc -w)" -ge 5 ] || fail "only $(echo $repair_points | wc -w) calls in the repair: $(cat repair.log)"
for at in $repair_points; do
  case_name="asm2_run's repair killed at call $at"
  rm -rf f && cp -a killed_first f
  killed "any:$at" "$ASM" "${PR[@]}" --out f/pr.sof
  again f "" "$ASM" "${PR[@]}" --out f/pr.sof
  pr_holds f "after a repair was killed"
done
fi

if [ "$PART" = asm2_asd ]; then
# An ASD run whose check points (knob "asm2_asd_generate_test_data") go to
# the working folder, apart from the SOF's: its commit spans two folders,
# each with a journal of its own, and the next run repairs both.
ASD=(--design "$SAMPLES/designs/teskar_asd.design" --ini "$SAMPLES/knobs/asd_test_data.ini")
case_name="the ASD runs into new folders"
mkdir asd && cd asd || exit 1
"$ASM" "${ASD[@]}" --out asd_ref/t.sof >ref.txt 2>&1 || fail "the ASD run into a new folder: exit code $?"
logged "$WORK/asd.log" "$ASM" "${ASD[@]}" --out asd_count/t.sof
[ "$(awk '$1 == "rename"' "$WORK/asd.log" | grep -c -v '\.journal$')" -eq 4 ] ||
  fail "not 4 outputs renamed into place: $(cat "$WORK/asd.log")"
for at in $(calls_from "$WORK/asd.log" '$1 == "fsync"'); do
  case_name="asm2_run with check points killed at call $at"
  # The check points of the run before stay, as they were for the
  # counted run: the same calls.
  rm -rf f
  killed "any:$at" "$ASM" "${ASD[@]}" --out f/t.sof
  again . "" "$ASM" "${ASD[@]}" --out f/t.sof
  for file in t.sof t.sof.smh; do cmp -s "f/$file" "asd_ref/$file" || fail "$file is not as a run into a new folder writes it"; done
  # The check points are drawn anew by each run: a whole file of points.
  [ -s asd_check_points.txt ] && [ -z "$(tail -c 1 asd_check_points.txt)" ] &&
    ! grep -q -v -E '^\([0-9]+,[0-9]+,[0-9]+\) [0-9]+$' asd_check_points.txt ||
    fail "the check points are not whole: $(cat asd_check_points.txt)"
  [ -z "$(hidden f)" ] && [ -z "$(ls -A | grep '^\.')" ] || fail "left: $(hidden f) $(ls -A | grep '^\.')"
done
cd "$WORK" || exit 1
fi

# fw_run: each data set over the other's outputs.
run_file() { ls "$SAMPLES"/pcf/*/"$1_run.txtpb"; }
# fw_holds <folder> <data set> <what>: the folder holds the set as a run
# into a new folder writes it.
fw_holds() {
  diff -r ref "$1" >diff.txt || fail "$3: $1 is not as a run into a new folder writes it: $(head -5 diff.txt)"
  [ "$(cd "$1" && find . | sort)" = "$(cd ref && find . | sort)" ] || fail "$3: the folders of $1 differ"
  "$FW" --check "$SAMPLES/pcf/"*/"$2_run.sha256" "$1" >check.txt 2>&1 || fail "$3: --check: $(tail -1 check.txt)"
  [ -z "$(hidden "$1")" ] || fail "$3: left in $1: $(hidden "$1")"
}
if [ "${PART#fw_}" != "$PART" ]; then
  pair="${PART#fw_}"
  before="${pair%_*}" after="${pair#*_}"
  [ "$PART" != fw_brenic3_vl4 ] || umask 002
  case_name="fw_run $after over $before"
  rm -rf ref earlier count
  "$FW" --run "$(run_file "$after")" ref >ref.txt 2>&1 || fail "$after into a new folder: exit code $?"
  "$FW" --run "$(run_file "$before")" earlier >earlier.txt 2>&1 || fail "$before: exit code $?"
  cp -a earlier count
  logged fw.log "$FW" --run "$(run_file "$after")" count
  # From the first file staged on.
  points="$(calls_from fw.log '$1 == "fsync" && $4 ~ /\.fw_run\.stage\./')"
  grep -q '^write .*\.fw_run\.journal' fw.log || fail "no write of the journal seen"
  [ "$(echo $points | wc -w)" -ge 30 ] || fail "only $(echo $points | wc -w) calls: $(cat fw.log)"
  for at in $points; do
    case_name="fw_run $after over $before killed at call $at ($(awk -v n="$at" '$3 == n { print $1 }' fw.log))"
    rm -rf f && cp -a earlier f
    killed "any:$at" "$FW" --run "$(run_file "$after")" f
    again f "" "$FW" --run "$(run_file "$after")" f
    fw_holds f "$after" "after a kill"
  done
  # The commit killed at its third rename in or out of the output folder,
  # the repair of the next run at each of its calls.
  case_name="fw_run $after over $before, its repair killed"
  rm -rf killed_first && cp -a earlier killed_first
  killed "any:$(awk '$1 == "rename" && !($4 ~ /\.fw_run\.stage\./ && $5 ~ /\.fw_run\.stage\./) { if (++n == 3) print $3 }' fw.log)" \
    "$FW" --run "$(run_file "$after")" killed_first
  pid="$(left_by killed_first)"
  [ -n "$pid" ] || fail "the killed run left nothing: $(hidden killed_first)"
  rm -rf f && cp -a killed_first f
  again f repair.log "$FW" --run "$(run_file "$after")" f
  repair_points="$(repair_calls repair.log "$pid")"
  [ "$(echo $repair_points | wc -w)" -ge 5 ] || fail "only $(echo $repair_points | wc -w) calls in the repair"
  for at in $repair_points; do
    case_name="fw_run $after over $before, its repair killed at call $at"
    rm -rf f && cp -a killed_first f
    killed "any:$at" "$FW" --run "$(run_file "$after")" f
    again f "" "$FW" --run "$(run_file "$after")" f
    fw_holds f "$after" "after a repair was killed"
  done
fi

finish "every killed run was repaired by the next" again.txt killed.txt
