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

# stopped_then <stop point> <program and arguments...>: the program
# stopped (SIGSTOP) at the stop point, in the background, its output in
# held.txt; $waiter is the background job, $held the program once it
# stands still there (send it SIGCONT, then wait for $waiter). After 120
# seconds it is sent SIGTERM, and SIGKILL 10 seconds later should it go
# on (a commit that hangs).
stopped_then() {
  local at="$1"
  shift
  FWX_STOP_AT="$at" FWX_STOP_SIGNAL=STOP LD_PRELOAD="$SHIM" timeout -k 10 120 "$@" >held.txt 2>&1 &
  waiter=$!
  held=""
  for i in $(seq 200); do
    held="$(pgrep -P $waiter | head -1)"
    [ -n "$held" ] && [ "$(ps -o stat= -p "$held" | cut -c1)" = T ] && break
    sleep 0.05
  done
}

# resumed <expected exit code>: the program stopped_then holds ($held)
# goes on, and its job ($waiter) ends with that exit code.
resumed() {
  kill -CONT $held 2>/dev/null
  wait $waiter
  local code=$?
  [ $code -eq $1 ] || fail "exit code $code, not $1: $(grep -v '^Debug' held.txt | tail -2)"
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

# after_journal <k> <earlier outputs> <program and arguments with OUT for
# the output folder...>: the stop point "rename:<n>" of the k-th rename
# after the one that puts the run's (first) journal in place, counted in a
# run over a copy of the earlier outputs.
after_journal() {
  local k="$1" earlier="$2" arg
  shift 2
  local args=()
  for arg in "$@"; do args+=("${arg//OUT/counted}"); done
  rm -rf counted log.txt && cp -a "$earlier" counted
  FWX_STOP_LOG="$WORK/log.txt" LD_PRELOAD="$SHIM" "${args[@]}" >/dev/null 2>&1 || fail "the counted run: exit code $?"
  awk -v k="$k" '$1 == "rename" && $5 ~ /journal$/ && !j { j = $2 } END { print "rename:" j + k }' log.txt
}

# asm_outputs <folder> <reference folder>: the folder holds the
# reference's outputs (but the report and the regions dump, which hold
# times and paths) and no other output (hidden files aside).
asm_outputs() {
  local file
  [ "$(ls "$1")" = "$(ls "$2")" ] || fail "$1 holds $(ls "$1" | tr '\n' ' '), not $(ls "$2" | tr '\n' ' ')"
  for file in $(ls "$2" | grep -v -e '^asm2_statistics.log$' -e '\.asm_debug_regions\.log$'); do
    cmp -s "$1/$file" "$2/$file" || fail "$1/$file is not as in $2"
  done
}
# asm_holds <folder> <reference folder>: the same, and nothing hidden.
asm_holds() {
  asm_outputs "$@"
  [ -z "$(hidden "$1")" ] || fail "left in $1: $(hidden "$1")"
}
# fw_holds <folder> <reference folder>: the same files, byte for byte.
fw_holds() {
  diff -r "$2" "$1" >diff.txt 2>&1 || fail "$1 is not as $2: $(head -3 diff.txt)"
  [ "$(cd "$1" && find . | sort)" = "$(cd "$2" && find . | sort)" ] || fail "the entries of $1 are not those of $2"
}
# carry_pid <folder> <pid>: the hidden files a killed run left in the
# folder, renamed (and their journals rewritten) to carry the number <pid>.
carry_pid() {
  local folder="$1" pid="$2" name dead renamed
  dead="$(cd "$folder" && ls -A | sed -n -E 's/^\..*\.~?([0-9]+)-[0-9A-Za-z]+(\.(tmp|old|journal))?$/\1/p' | head -1)"
  [ -n "$dead" ] || { fail "nothing left in $folder to renumber"; return; }
  # The file layer's names (".<name>.~<pid>-<n>.tmp") and staging folders
  # (".fw_run.stage.<pid>-XXXXXX").
  for name in $(cd "$folder" && ls -A | grep -E "\.~?$dead-"); do
    renamed="$(echo "$name" | sed -E "s/\.(~?)$dead-/.\1$pid-/")"
    mv "$folder/$name" "$folder/$renamed"
  done
  # The journals name those files.
  for name in $(cd "$folder" && find . -name '*.journal' -type f); do
    sed -i -E "s/\.(~?)$dead-/.\1$pid-/g" "$folder/$name"
  done
}
# run <expected exit code> <program and arguments...>: output in run.txt.
run() {
  local want="$1"
  shift
  timeout 120 "$@" >run.txt 2>&1
  local code=$?
  [ $code -eq "$want" ] || fail "exit code $code, not $want: $(tail -3 run.txt)"
}

# linked_pair_killed: la/pr.sof a link to lb/real.sof, A's outputs written
# through it, then B killed at the last rename of its commit (its journals
# left in both folders); $last is that rename's number.
linked_pair_killed() {
  mkdir la lb
  : >lb/real.sof
  ln -s ../lb/real.sof la/pr.sof
  run 0 "$ASM" "${A[@]}" --out la/pr.sof
  logged log.txt "$ASM" "${B[@]}" --out la/pr.sof
  last=$(awk '$1 == "rename" { n = $2 } END { print n }' log.txt)
  run 0 "$ASM" "${A[@]}" --out la/pr.sof
  killed "rename:$last" "$ASM" "${B[@]}" --out la/pr.sof
}

# The other users the tests act as (from root): "nobody" and "other".
NOBODY=65534
OTHER=65533
# as <uid> <program and arguments...>: run as that user (and group), in no
# other group.
as() {
  local uid="$1"
  shift
  setpriv --reuid="$uid" --regid="$uid" --clear-groups "$@"
}
# A group both may be given (it needs no entry in /etc/group).
GROUP=4242
# member <uid> <program and arguments...>: as, in group 4242 as well.
member() {
  local uid="$1"
  shift
  setpriv --reuid="$uid" --regid="$uid" --groups=$GROUP "$@"
}
# needs_other_users: the script's part acts as other users, which takes
# root and setpriv; where it cannot, the script ends, skipped (exit 77).
needs_other_users() {
  if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null || ! member $NOBODY true 2>/dev/null; then
    echo "skipped: the $PART part acts as other users, which takes root and setpriv"
    exit 77
  fi
}
# reading <uid> <pipe> <file>: that user's process reads the pipe into the
# file, in the background ($reader, added to the caller's $background),
# once it waits for a writer.
reading() {
  # (setpriv itself in the background, so that $! is the reader)
  setpriv --reuid="$1" --regid="$1" --clear-groups timeout 60 cat "$2" >"$3" 2>/dev/null &
  reader=$!
  background+=($reader)
  local cat_pid i
  for i in $(seq 40); do
    cat_pid="$(pgrep -P $reader)"
    [ -n "$cat_pid" ] && [ "$(cat /proc/$cat_pid/wchan 2>/dev/null)" = wait_for_partner ] && return
    sleep 0.05
  done
}
