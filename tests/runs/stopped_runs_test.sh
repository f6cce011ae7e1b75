#!/usr/bin/env bash
# Runs stopped by a signal, and two runs into one folder at once:
#   - SIGINT, SIGTERM and SIGHUP before the commit (asm2_run with its new
#     files written, fw_run part way through its staging): the run ends
#     with 128 plus the signal's number and the line that nothing was put
#     in place; its output folder is as it was, byte for byte, with no
#     temporary file or staging folder; a folder the run made is gone;
#   - the same signals during the commit (at its second rename): the commit
#     completes, every output is in place, and the run then ends with 128
#     plus the signal's number and a line that says so;
#   - a run held part way (SIGSTOP, as Ctrl-Z holds it; asm2_run also while
#     it loads its design) keeps its output folder: a second run into it
#     (asm2_run, or fw_run) is refused at once, naming the folder and the
#     held run's process, and saying to resume or end it; the first
#     completes once it goes on; fw_run --check and --manifest beside it
#     say so too, and write nothing; after a second fw_run was killed, the
#     lock file it left is no output to them;
#   - a folder, or a link into no folder, put at the statistics report's
#     path while asm2_run is held after its start check: the run fails
#     naming it (exit 1), with nothing put in place.
# Usage: stopped_runs_test.sh <asm2_run> <fw_run> <stop shim> <samples folder>
source "$(dirname "$0")/runs_start.sh" "$@"

PR=(--design "$SAMPLES/designs/varlo_pr.design")
VL4=(--run "$SAMPLES/pcf/varlo/vl4_run.txtpb")
BRENIC3=(--run "$SAMPLES/pcf/brenic/brenic3_run.txtpb")

# stopped <stop point> <signal> <wait> <expected code> <program and arguments...>
stopped() {
  local at="$1" sig="$2" wait="$3" code="$4"
  shift 4
  FWX_STOP_AT="$at" FWX_STOP_SIGNAL="$sig" FWX_STOP_WAIT="$wait" LD_PRELOAD="$SHIM" timeout 60 "$@" >stopped.txt 2>&1
  local got=$?
  [ $got -eq "$code" ] || fail "exit code $got, not $code"
}
# same <folder> <copy>: the same entries (hidden ones included) with the
# same bytes.
same() {
  diff -r "$1" "$2" >diff.txt 2>&1 || fail "$1 is not as it was: $(head -3 diff.txt)"
  [ "$(cd "$1" && find . | sort)" = "$(cd "$2" && find . | sort)" ] || fail "the entries of $1 changed"
}

case_name="the runs into new folders"
"$ASM" "${PR[@]}" --out asm_earlier/pr.sof >run.txt 2>&1 || fail "asm2_run: exit code $?"
"$ASM" "${PR[@]}" --out asm_ref/pr.sof >run.txt 2>&1 || fail "asm2_run: exit code $?"
"$FW" "${VL4[@]}" fw_earlier >run.txt 2>&1 || fail "fw_run: exit code $?"
"$FW" "${BRENIC3[@]}" fw_ref >run.txt 2>&1 || fail "fw_run: exit code $?"

for sig in INT:130 TERM:143 HUP:129; do
  name="${sig%:*}" code="${sig#*:}"
  case_name="asm2_run, SIG$name before the commit"
  rm -rf f && cp -a asm_earlier f
  stopped fsync:1 "$name" 1 "$code" "$ASM" "${PR[@]}" --out f/pr.sof
  expect_grep stopped.txt "^asm2_run: stopped by SIG$name; nothing was put in place$"
  same f asm_earlier
  case_name="asm2_run into a new folder, SIG$name before the commit"
  stopped fsync:1 "$name" 1 "$code" "$ASM" "${PR[@]}" --out new/deep/pr.sof
  [ ! -e new ] || fail "the folders the run made stay: $(find new)"

  case_name="asm2_run, SIG$name during the commit"
  rm -rf f && cp -a asm_earlier f
  stopped rename:2 "$name" 0 "$code" "$ASM" "${PR[@]}" --out f/pr.sof
  expect_grep stopped.txt "^asm2_run: stopped by SIG$name once its outputs were put in place$"
  for file in $(ls asm_ref | grep -v -x asm2_statistics.log); do
    cmp -s "f/$file" "asm_ref/$file" || fail "$file is not in place"
  done
  [ -z "$(cd f && find . -name '.*' ! -name .)" ] || fail "left in f: $(cd f && find . -name '.*' ! -name .)"

  case_name="fw_run, SIG$name before the commit"
  rm -rf f && cp -a fw_earlier f
  stopped rename:1 "$name" 1 "$code" "$FW" "${BRENIC3[@]}" f
  expect_grep stopped.txt "^fw_run: stopped by SIG$name; nothing was put in place$"
  same f fw_earlier
  case_name="fw_run into a new folder, SIG$name before the commit"
  stopped rename:1 "$name" 1 "$code" "$FW" "${BRENIC3[@]}" new/deep
  [ ! -e new ] || fail "the folders the run made stay: $(find new)"

  case_name="fw_run, SIG$name during the commit"
  rm -rf f && cp -a fw_earlier f
  # Renames 1 to 7 stage brenic3's seven files; the commit's are later.
  stopped rename:9 "$name" 0 "$code" "$FW" "${BRENIC3[@]}" f
  expect_grep stopped.txt "^fw_run: stopped by SIG$name once its outputs were put in place$"
  same f fw_ref
done

# standing_still <pid>: waits until the held run (the child of timeout,
# whose pid is given) stands still; $child is its process.
standing_still() {
  local i
  child=""
  for i in $(seq 100); do
    child="$(pgrep -P "$1" | head -1)"
    [ -n "$child" ] && [ "$(ps -o stat= -p "$child" | cut -c1)" = T ] && break
    sleep 0.1
  done
}

# one_at_a_time <held run's folder> <second run's expected line> <held run...> -- <second run...>
# (PID in the line stands for the held run's process number; the run is
# held at $HELD_AT, by default its first fsync.)
one_at_a_time() {
  local folder="$1" line="$2"
  shift 2
  local held=()
  while [ "$1" != -- ]; do
    held+=("$1")
    shift
  done
  shift
  FWX_STOP_AT="${HELD_AT:-fsync:1}" FWX_STOP_SIGNAL=STOP LD_PRELOAD="$SHIM" timeout 60 "${held[@]}" >held.txt 2>&1 &
  local pid=$!
  standing_still $pid
  timeout 60 "$@" >second.txt 2>&1
  local code=$?
  [ $code -eq 1 ] || fail "the second run: exit code $code, not 1"
  expect_grep second.txt "${line//PID/$child}"
  kill -CONT "$child"
  wait $pid || fail "the held run: exit code $?"
}

case_name="two asm2_runs into one folder"
rm -rf f
held_run="\\(process PID, asm2_run, stopped: resume it with fg or kill -CONT PID, or end it with kill PID then kill -CONT PID, then run again\\)"
one_at_a_time f "^asm2_run: --out $WORK/f/other.sof: cannot be written: another run is writing its outputs into $WORK/f $held_run$" \
  "$ASM" "${PR[@]}" --out f/pr.sof -- "$ASM" "${PR[@]}" --out f/other.sof
[ ! -e f/other.sof ] || fail "the refused run wrote"
for file in $(ls asm_ref | grep -v -x asm2_statistics.log); do
  cmp -s "f/$file" "asm_ref/$file" || fail "$file of the held run is not in place"
done
# Held while it loads its design (at the design's open), a run already
# holds its output folder.
case_name="a second asm2_run beside one held while it loads its design"
rm -rf f
HELD_AT=open:1 FWX_OPEN_PATHS=varlo_pr.design one_at_a_time f \
  "^asm2_run: --out $WORK/f/other.sof: cannot be written: another run is writing its outputs into $WORK/f $held_run$" \
  "$ASM" "${PR[@]}" --out f/pr.sof -- "$ASM" "${PR[@]}" --out f/other.sof
[ ! -e f/other.sof ] || fail "the refused run wrote"
case_name="two fw_runs into one folder"
rm -rf f
one_at_a_time f "^fw_run: another run is writing its outputs into $WORK/f ${held_run/asm2_run/fw_run}$" \
  "$FW" "${BRENIC3[@]}" f -- "$FW" "${VL4[@]}" f
same f fw_ref
VL4_SUMS="$SAMPLES/pcf/varlo/vl4_run.sha256"
for kind in "--check $VL4_SUMS f" "--manifest f m.sha256"; do
  case_name="fw_run ${kind%% *} beside a held run"
  rm -rf f m.sha256 && cp -a fw_earlier f
  # ($kind split into its words.)
  one_at_a_time f "^fw_run: a run is writing its outputs into f ${held_run/asm2_run/fw_run}, so what f holds is about to change$" \
    "$FW" "${BRENIC3[@]}" f -- "$FW" $kind
  [ ! -e m.sha256 ] || fail "a manifest was written"
done
case_name="fw_run --check and --manifest after a second run was killed"
rm -rf f m.sha256 && cp -a fw_earlier f
# In a subshell: the shell's own word on the kill stays out of the log.
(FWX_STOP_AT=rename:1 LD_PRELOAD="$SHIM" timeout 60 "$FW" "${BRENIC3[@]}" f >stopped.txt 2>&1; exit $?) 2>/dev/null
code=$?
[ $code -eq 137 ] || fail "exit code $code of the run killed at rename:1, not 137"
ls -A f | grep -q '^\.run\.~[0-9]*-[0-9]*\.lock$' || fail "the killed run left no lock file: $(ls -A f)"
"$FW" --check "$VL4_SUMS" f >second.txt 2>&1 || fail "--check: exit code $?: $(cat second.txt)"
"$FW" --manifest f m.sha256 >second.txt 2>&1 || fail "--manifest: exit code $?: $(cat second.txt)"
cmp -s m.sha256 "$VL4_SUMS" || fail "the manifest is not vl4's: $(cat m.sha256)"

# A folder, or a link into no folder, put at the statistics report's path
# while asm2_run is held after its start check (at the removal of the
# report's probe file): the run fails naming it (exit 1), and puts nothing
# in place.
FWX_STOP_LOG="$WORK/calls.txt" LD_PRELOAD="$SHIM" "$ASM" "${PR[@]}" --out logged/pr.sof >run.txt 2>&1 ||
  fail "the logged run: exit code $?"
probe="$(awk '$1 == "unlink" && $4 ~ /\/\.asm2_statistics\.log\.[^\/]*\.tmp$/ { print "unlink:" $2; exit }' calls.txt)"
[ -n "$probe" ] || fail "no probe of the statistics report: $(head -5 calls.txt)"
while read -r put found; do
  case_name="asm2_run, ${put/-/ } put at the statistics report's path after the start check"
  rm -rf f && cp -a asm_earlier f
  FWX_STOP_AT="$probe" FWX_STOP_SIGNAL=STOP LD_PRELOAD="$SHIM" timeout 60 "$ASM" "${PR[@]}" --out f/pr.sof >held.txt 2>&1 &
  pid=$!
  standing_still $pid
  rm f/asm2_statistics.log
  case $put in
    a-folder) mkdir f/asm2_statistics.log ;;
    *) ln -s gone/report.log f/asm2_statistics.log ;;
  esac
  kill -CONT "$child"
  wait $pid
  code=$?
  [ $code -eq 1 ] || fail "exit code $code, not 1: $(tail -2 held.txt)"
  expect_grep held.txt "^Error \(23734\): Failed to write in file \"$WORK/f/asm2_statistics.log\" check for required permissions and enough working space\. \($found is at $WORK/f/asm2_statistics.log, put there after the run began\. Move it away, then run again\.\)$"
  expect_grep held.txt "^No output written: the run failed, every previous file stays as it was$"
  rm -rf f/asm2_statistics.log && cp -a asm_earlier/asm2_statistics.log f/
  same f asm_earlier
done <<EOF
a-folder a folder
a-link a symbolic link
EOF

finish "every stopped run left its folder whole" stopped.txt second.txt held.txt
