#!/usr/bin/env bash
# A stop (SIGTERM) that comes while the run goes on: the run's work does
# not stand still for it, and must leave nothing all the same. fw_run
# writes over the outputs of another data set:
#   - brenic3 over vl4's, stopped at each call that changes a file, the
#     signal sent from the call without waiting there, so the generator
#     races the stop;
#   - vl5 over vl4's, stopped at moments of a seeded random draw.
# Each run ends with status 143 and the one line of the stop (or with 0,
# when it ended first); its folder holds the earlier outputs (or, when the
# stop's line says they were put in place, the new ones), byte for byte,
# with nothing hidden left, and no internal error was reported.
# Usage: stops_race_test.sh <fw_run> <stop shim> <samples folder>
set -uo pipefail
export LC_ALL=C
FW="$1"
SHIM="$2"
SAMPLES="$3"
source "$(dirname "$0")/../common/script_setup.sh"
source "$(dirname "$0")/runs_common.sh"


case_name="the runs into new folders"
"$FW" "${VL4[@]}" earlier >run.txt 2>&1 || fail "vl4: exit code $?"
# same <folder> <reference>
same() {
  diff -r "$2" "$1" >diff.txt 2>&1 && [ "$(cd "$1" && find . | sort)" = "$(cd "$2" && find . | sort)" ]
}
# judge <exit code>: the stopped run's end, in stopped.txt, and its folder f.
judge() {
  local code="$1"
  grep -q 'Internal Error' stopped.txt && fail "an internal error: $(grep -A1 'Internal Error' stopped.txt | head -2)"
  [ -z "$(hidden f)" ] || fail "left in f: $(hidden f)"
  case $code in
    143)
      local lines
      lines=$(grep -c '^fw_run: ' stopped.txt)
      if [ "$lines" -eq 0 ]; then
        # Stopped before it could take the signal (while it was loaded):
        # it had not begun.
        same f earlier || fail "stopped at its start, but f is not the earlier set: $(head -3 diff.txt)"
      elif [ "$lines" -ne 1 ]; then
        fail "more than one line of fw_run's: $(grep '^fw_run: ' stopped.txt)"
      elif grep -q '^fw_run: stopped by SIGTERM once its outputs were put in place$' stopped.txt; then
        same f ref || fail "put in place, but f is not the new set: $(head -3 diff.txt)"
      else
        expect_grep stopped.txt '^fw_run: stopped by SIGTERM; nothing was put in place$'
        same f earlier || fail "nothing put in place, but f is not the earlier set: $(head -3 diff.txt)"
      fi
      ;;
    0) same f ref || fail "the run ended, but f is not the new set: $(head -3 diff.txt)" ;;
    *) fail "exit code $code: $(tail -2 stopped.txt)" ;;
  esac
}

rm -rf ref && "$FW" "${BRENIC3[@]}" ref >run.txt 2>&1 || fail "brenic3: exit code $?"
cp -a earlier counted
logged "$WORK/log.txt" "$FW" "${BRENIC3[@]}" counted
calls=$(wc -l <log.txt)
[ "$calls" -ge 50 ] || fail "only $calls calls"
for at in $(seq 1 "$calls"); do
  case_name="SIGTERM from call $at"
  rm -rf f && cp -a earlier f
  FWX_STOP_AT="any:$at" FWX_STOP_SIGNAL=TERM LD_PRELOAD="$SHIM" timeout 60 "$FW" "${BRENIC3[@]}" f >stopped.txt 2>&1
  judge $?
done

rm -rf ref && "$FW" "${VL5[@]}" ref >run.txt 2>&1 || fail "vl5: exit code $?"
# A run takes some tens of milliseconds: the draws cover it and a little
# after.
RANDOM=4711
for round in $(seq 40); do
  delay=$((RANDOM % 120))
  case_name="SIGTERM after $delay ms (round $round)"
  rm -rf f && cp -a earlier f
  "$FW" "${VL5[@]}" f >stopped.txt 2>&1 &
  pid=$!
  sleep "$(printf '0.%03d' "$delay")"
  kill -TERM "$pid" 2>/dev/null
  wait "$pid"
  judge $?
done

finish "every stopped run left its folder whole" stopped.txt
