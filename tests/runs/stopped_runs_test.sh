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
#   - a run held part way (SIGSTOP) keeps its output folder: a second run
#     into it (asm2_run, or fw_run) is refused at once, naming the folder;
#     the first completes once it goes on.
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

# one_at_a_time <held run's folder> <second run's expected line> <held run...> -- <second run...>
one_at_a_time() {
  local folder="$1" line="$2"
  shift 2
  local held=()
  while [ "$1" != -- ]; do
    held+=("$1")
    shift
  done
  shift
  FWX_STOP_AT=fsync:1 FWX_STOP_SIGNAL=STOP LD_PRELOAD="$SHIM" timeout 60 "${held[@]}" >held.txt 2>&1 &
  local pid=$!
  # Until the held run stands still (its process is timeout's child).
  local child="" i
  for i in $(seq 100); do
    child="$(pgrep -P $pid | head -1)"
    [ -n "$child" ] && [ "$(ps -o stat= -p "$child" | cut -c1)" = T ] && break
    sleep 0.1
  done
  timeout 60 "$@" >second.txt 2>&1
  local code=$?
  [ $code -eq 1 ] || fail "the second run: exit code $code, not 1"
  expect_grep second.txt "$line"
  kill -CONT "$child"
  wait $pid || fail "the held run: exit code $?"
}

case_name="two asm2_runs into one folder"
rm -rf f
one_at_a_time f "^asm2_run: --out $WORK/f/other.sof: cannot be written: another run is writing its outputs into $WORK/f$" \
  "$ASM" "${PR[@]}" --out f/pr.sof -- "$ASM" "${PR[@]}" --out f/other.sof
[ ! -e f/other.sof ] || fail "the refused run wrote"
for file in $(ls asm_ref | grep -v -x asm2_statistics.log); do
  cmp -s "f/$file" "asm_ref/$file" || fail "$file of the held run is not in place"
done
case_name="two fw_runs into one folder"
rm -rf f
one_at_a_time f "^fw_run: another run is writing its outputs into $WORK/f$" \
  "$FW" "${BRENIC3[@]}" f -- "$FW" "${VL4[@]}" f
same f fw_ref

finish "every stopped run left its folder whole" stopped.txt second.txt held.txt
