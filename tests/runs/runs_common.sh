# Shared steps of the runs' tests, sourced after tests/common/script_setup.sh
# (which gives `fail`); $SHIM is the stop shim, $SAMPLES the samples folder.

# The PR runs the tests stop and repair: A and B write different SOFs and
# mask files into one folder; CONFLICT fails (exit 2) once it holds its
# folders, so it repairs them and puts nothing in place.
A=(--design "$SAMPLES/designs/varlo_pr.design" --ini "$SAMPLES/knobs/pr_demo.ini")
B=(--design "$SAMPLES/designs/varlo_pr_rev2.design" --ini "$SAMPLES/knobs/pr_demo.ini")
CONFLICT=(--design "$SAMPLES/designs/varlo_conflict.design")
# fw_run's data sets.
VL4=(--run "$SAMPLES/pcf/varlo/vl4_run.txtpb")
VL5=(--run "$SAMPLES/pcf/varlo/vl5_run.txtpb")
BRENIC3=(--run "$SAMPLES/pcf/brenic/brenic3_run.txtpb")

# killed <stop point> <program and arguments...>: the program killed
# (SIGKILL) at the stop point ("rename:7", "any:40"); fails the case unless
# it died of the kill. Its output is in killed.txt.
killed() {
  local at="$1"
  shift
  # In a subshell: the shell's own word on the kill stays out of the log.
  (FWX_STOP_AT="$at" LD_PRELOAD="$SHIM" timeout 120 "$@" >killed.txt 2>&1; exit $?) 2>/dev/null
  local code=$?
  [ $code -eq 137 ] || fail "exit code $code of the run killed at $at, not 137: $(tail -2 killed.txt)"
}

# logged <log> <program and arguments...>: the program's calls, logged.
logged() {
  local log="$1"
  shift
  rm -f "$log"
  FWX_STOP_LOG="$log" LD_PRELOAD="$SHIM" "$@" >/dev/null 2>&1 || fail "the logged run: exit code $?"
}

# hidden <folder>: its hidden entries (fw_run's record aside), one line.
hidden() {
  (cd "$1" && find . -name '.*' ! -name . ! -name .fw_run.outputs | sort | tr '\n' ' ')
}
