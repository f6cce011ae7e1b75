#!/usr/bin/env bash
# A stop (SIGTERM) that comes while a program exits, sent from a function
# run at its exit (the stop shim's FWX_STOP_AT_EXIT): after its static
# objects are destroyed ("load"), or before those made up to a call of its
# run are ("rename:1" while it stages, the commit's last rename after it).
# fw_run, asm2_run (a run that fails, and one that puts its outputs in
# place) and tclsh running assemble_project with the package loaded (and
# unloaded before the exit) end with 143 or their own status, never a
# crash (139, 134); a stop's line says what its outputs are, and the
# output folder holds the earlier set or the new one, byte for byte, with
# nothing hidden left.
# Usage: stopped_at_exit_test.sh <asm2_run> <fw_run> <stop shim> <samples folder> [<tcl package folder>]
source "$(dirname "$0")/runs_start.sh" "$@"
source "$(dirname "$0")/runs_common.sh"
# (In the place of a part.)
TCL_PACKAGES="$PART"

case_name="the runs into new folders"
run 0 "$FW" "${VL4[@]}" fw_earlier
run 0 "$FW" "${BRENIC3[@]}" fw_ref
run 0 "$ASM" "${A[@]}" --out asm_earlier/pr.sof
run 0 "$ASM" "${B[@]}" --out asm_ref/pr.sof
# The rename that ends fw_run's commit (its last).
rm -rf counted && cp -a fw_earlier counted
logged "$WORK/log.txt" "$FW" "${BRENIC3[@]}" counted
last_rename=$(awk '$1 == "rename" { n = $2 } END { print n }' log.txt)

# assemble.tcl <package folder> <project> [unload]: assemble_project in the
# working folder, the package unloaded before the exit when asked.
tcl_writer=""
if [ -n "$TCL_PACKAGES" ] && [ -f "$TCL_PACKAGES/pkgIndex.tcl" ] && command -v tclsh8.6 >/dev/null; then
  mkdir pr
  cp "$SAMPLES/designs/varlo_pr.design" "$SAMPLES/designs/varlo_intents.design" pr/
  printf 'name: "pr"\nactive_revision: "pr"\npart: "VX100F25A1"\ndesign: "varlo_pr.design"\nsof: "x.sof"\n' >pr/pr.project
  cat >assemble.tcl <<'EOF'
set packages [file normalize [lindex $argv 0]]
lappend auto_path $packages
package require fwhost
set library [file join $packages .. lib libbitforge.so]
load $library Asm2
namespace import ::fenwyx::asm2::*
fwhost::set_device_db [file join [file dirname $packages] samples ddb]
fwhost::install_accessor
load_devices
fwhost::open_project [lindex $argv 1]
open_project_data
set code [expr {[assemble_project] >= 0 ? 0 : 1}]
if {[lindex $argv 2] eq "unload"} { unload $library }
exit $code
EOF
  TCL=(env -u LD_LIBRARY_PATH tclsh8.6 "$WORK/assemble.tcl" "$TCL_PACKAGES" "$WORK/pr/pr.project")
  # (A build with sanitizers has packages that stock tclsh loads only with
  # the sanitizer's runtime preloaded, as tests/tcl does.)
  if mkdir tcl_ref && (cd tcl_ref && timeout 120 "${TCL[@]}" >"$WORK/run.txt" 2>&1) && [ -f tcl_ref/out/x.sof ]; then
    tcl_writer=yes
  else
    echo "(tclsh8.6 cannot assemble the project here: the tclsh cases are left out: $(tail -1 run.txt))"
  fi
else
  echo "(no tclsh8.6 or no package folder: the tclsh cases are left out)"
fi

# judge <program's line prefix> <exit code> <codes allowed> <earlier> <new> <compare>:
# the stopped program's end (stopped.txt) and its folder f, whose outputs
# <compare> ("fw_holds" or "asm_holds") checks against the earlier set or
# the new one.
judge() {
  local program="$1" code="$2" codes="$3" earlier="$4" new="$5" compare="$6"
  [[ " $codes " == *" $code "* ]] || fail "exit code $code, not one of $codes: $(tail -2 stopped.txt)"
  grep -q 'Internal Error' stopped.txt && fail "an internal error: $(grep -A1 'Internal Error' stopped.txt | head -2)"
  if grep -q "^$program: stopped by SIGTERM; nothing was put in place\$" stopped.txt; then
    [ "$code" -eq 143 ] || fail "the stop's line, but exit code $code"
    "$compare" f "$earlier"
  elif grep -q "^$program: stopped by SIGTERM once its outputs were put in place\$" stopped.txt; then
    [ "$code" -eq 143 ] || fail "the stop's line, but exit code $code"
    "$compare" f "$new"
  else
    # Ended with its own status before the stop began.
    [ "$code" -ne 143 ] || fail "exit code 143 without the stop's line: $(tail -2 stopped.txt)"
    "$compare" f "${new:-$earlier}"
  fi
}

# Each case: a name, the program (fw_run, asm2_run, their runs that fail
# with status 1: fw_refused, without its run file, and asm2_refused, whose
# base revision is no SOF; tclsh, tclsh_unload), FWX_STOP_AT_EXIT,
# FWX_STOP_WAIT, and the exit codes allowed.
while read -r name program when wait codes; do
  case_name="${name//_/ }"
  [ "$when" = last ] && when="rename:$last_rename"
  case $program in
    fw_run) rm -rf f && cp -a fw_earlier f && args=("$FW" "${BRENIC3[@]}" f) earlier=fw_earlier new=fw_ref compare=fw_holds ;;
    fw_refused) rm -rf f && cp -a fw_earlier f && args=("$FW" --run "$WORK/none.txtpb" f) earlier=fw_earlier new="" compare=fw_holds ;;
    asm2_run) rm -rf f && cp -a asm_earlier f && args=("$ASM" "${B[@]}" --out f/pr.sof) earlier=asm_earlier new=asm_ref compare=asm_holds ;;
    asm2_refused) rm -rf f && cp -a asm_earlier f && args=("$ASM" "${B[@]}" --base-revision "$SAMPLES/designs/varlo_pr.design" --out f/pr.sof) earlier=asm_earlier new="" compare=asm_holds ;;
    tclsh*)
      [ -n "$tcl_writer" ] || continue
      rm -rf f && mkdir f
      args=(env -C f "${TCL[@]}")
      [ "$program" = tclsh ] || args+=(unload)
      earlier="" new="" compare="" ;;
  esac
  FWX_STOP_AT_EXIT="$when" FWX_STOP_SIGNAL=TERM FWX_STOP_WAIT="$wait" LD_PRELOAD="$SHIM" timeout 60 "${args[@]}" \
    >stopped.txt 2>&1
  code=$?
  case $program in
    fw_*) judge fw_run $code "$codes" "$earlier" "$new" "$compare" ;;
    asm2_*) judge asm2_run $code "$codes" "$earlier" "$new" "$compare" ;;
    *)
      [[ " $codes " == *" $code "* ]] || fail "exit code $code, not one of $codes: $(tail -2 stopped.txt)"
      cmp -s f/out/x.sof tcl_ref/out/x.sof || fail "out/x.sof is not the project's SOF"
      [ -z "$(hidden f/out)" ] || fail "left in f/out: $(hidden f/out)" ;;
  esac
done <<'EOF'
fw_run,_its_statics_gone,_waiting            fw_run       load        1 143
fw_run,_its_statics_gone                     fw_run       load        0 143 0
fw_run,_statics_of_its_staging_left          fw_run       rename:1    1 143
fw_run,_statics_of_its_commit_left           fw_run       last        1 143
fw_run_refused,_its_statics_gone             fw_refused   load        1 143
asm2_run,_its_statics_gone                   asm2_run     load        1 143 0
asm2_run_refused,_its_statics_gone           asm2_refused load        1 143
asm2_run_refused,_statics_of_its_repair_left asm2_refused flock:1     1 143
tclsh,_its_statics_gone                      tclsh        load        1 143
tclsh_after_unload,_its_statics_gone         tclsh_unload load        1 143
tclsh_after_unload,_statics_of_its_run_left  tclsh_unload rename:1    1 143
EOF

finish "every run stopped at its exit ended whole" stopped.txt
