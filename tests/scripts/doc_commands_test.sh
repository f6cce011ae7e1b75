#!/usr/bin/env bash
# Every command that README.md, docs/DEMO.md and tools/README.md show runs
# as written: from a scratch copy of the source tree's layout (samples/ and
# tools/ as they are, build/ holding the build's bin/, lib/, samples/ and
# tcl/), with build/bin on the search path as the README says, in the
# documents' order (a later command may use an earlier one's outputs).
#
# A command is a code span or a line of a fenced block that starts with one
# of the project's programs or scripts (or a subshell, "("). Each one shown
# is either run, with the exit status the documents give it, or listed
# below with the reason it is not run here (a form with placeholders, a
# program named in prose, what the demo or another test runs); a command
# the documents show that is neither fails the test, and so does a listed
# one the documents no longer show. Each row of the README's table of the
# demo that runs here also leaves the files under out/ that the row names,
# and no two asm2_run commands of the table write into one folder.
#
#   doc_commands_test.sh <source tree> <build folder>
set -uo pipefail
export LC_ALL=C
SRC=${1:?usage: doc_commands_test.sh <source tree> <build folder>}
BUILD=${2:?usage: doc_commands_test.sh <source tree> <build folder>}
source "$SRC/tests/common/script_setup.sh"

# What the documents show and this test does not run, with the reason
# ("skip|<reason>|<command>"), and what it runs with another exit status
# than 0 ("run|<status>|<command>"); every other command must exit 0.
# Commands with a placeholder (<name>, [option], "...", an upper-case word
# such as FILE) are forms, and a program's bare name in prose a mention:
# both are left out by themselves.
TABLE=$(
  cat <<'EOF'
run|2|asm2_run --design samples/designs/varlo_conflict.design --out out/conflict/conflict.sof
skip|the demonstration itself|./scripts/demo
skip|the whole test suite, which runs this test (CI runs it: .ci/run)|./scripts/test
skip|the Tcl demo: scripts/demo and ctest -L tclsh (demo_golden) run it|tclsh8.6 tools/asm2_demo.tcl build/tcl
skip|names the form in prose; the demo runs it|fw_run --run
skip|names the form in prose; the demo runs it|fw_run --check
EOF
)
# The sections of the README whose commands the install and Tcl package
# tests run (ctest -L install, -L tclsh).
OTHER_SECTIONS='Installing|Development'
PROGRAMS='asm2_run|fw_run|asm2_info|bitmodel_demo|sof_demo|chip_dump|typevault_dump|route_dump|gen_synthetic|sectionfile_layout|tclsh8\.6|\./scripts/[a-z_]+|cmake|ctest|g\+\+|pkg-config'

# The scratch tree.
TREE="$WORK/tree"
mkdir -p "$TREE/build"
ln -s "$SRC/samples" "$TREE/samples"
ln -s "$SRC/tools" "$TREE/tools"
for part in bin lib samples tcl; do ln -s "$BUILD/$part" "$TREE/build/$part"; done
export PATH="$TREE/build/bin:$PATH"

# prose <document>: its text without the fenced blocks and the other
# sections, each paragraph, list item, heading and table row on a line of
# its own, so that a code span broken over lines is whole.
prose() {
  awk -v other="^## ($OTHER_SECTIONS)\$" '
    function flush() { if (line != "") print line; line = "" }
    /^## / { flush(); skip = ($0 ~ other) }
    /^ *```/ { flush(); fenced = !fenced; next }
    fenced || skip { next }
    /^ *$/ { flush(); next }
    /^\|/ || /^#/ { flush(); print; next }
    /^ *[-*] / || /^ *[0-9]+\. / { flush() }
    { sub(/^ +/, ""); line = (line == "" ? $0 : line " " $0) }
    END { flush() }' "$1"
}
# fenced <document>: the lines of its fenced blocks (outside the other
# sections), without a comment that ends them.
fenced() {
  awk -v other="^## ($OTHER_SECTIONS)\$" '
    /^## / { skip = ($0 ~ other) }
    /^ *```/ { fenced = !fenced; next }
    fenced && !skip { sub(/^ +/, ""); sub(/ +# .*$/, ""); if ($0 != "" && $0 !~ /^#/) print }' "$1"
}
# spans: the code spans of the lines on standard input, one a line.
spans() { grep -oE '`[^`]+`' | sed -E 's/^`(.*)`$/\1/'; }
# is_command <text>: whether it starts with a program or a subshell.
is_command() { [[ "$1" =~ ^(\(|($PROGRAMS)( |$)) ]]; }
# is_form <command>: whether a placeholder stands in it.
PLACEHOLDER='[<[]|\.\.\.'
is_form() {
  [[ "$1" =~ $PLACEHOLDER ]] && return 0
  local word
  for word in $1; do [[ "$word" =~ ^[A-Z][A-Z_]*$ ]] && return 0; done
  return 1
}
# entry <command>: its line of the table above, "" when none.
entry() { awk -F'|' -v c="$1" '$3 == c' <<<"$TABLE" | head -1; }

declare -A seen done_before
ran=0
# run_command <document> <kind: table, fenced or prose> <command>: runs
# it in the tree (once), or leaves it out as the table says.
run_command() {
  local doc="$1" kind="$2" cmd="$3" line want=0
  case_name="$doc: $cmd"
  [ "$kind" = prose ] && [[ "$cmd" != *" "* ]] && return
  if is_form "$cmd"; then
    echo "$doc: $cmd: a form, not run"
    return
  fi
  seen["$cmd"]=1
  [ -z "${done_before[$cmd]+x}" ] || return
  done_before["$cmd"]=1
  line=$(entry "$cmd")
  case "$line" in
    skip\|*)
      echo "$doc: $cmd: not run here: $(cut -d'|' -f2 <<<"$line")"
      return
      ;;
    run\|*) want=$(cut -d'|' -f2 <<<"$line") ;;
  esac
  echo "$doc: $cmd"
  (cd "$TREE" && timeout 120 bash -c "$cmd") >"$WORK/output.txt" 2>&1 </dev/null
  local code=$?
  ran=$((ran + 1))
  row_ran=1
  [ $code -eq "$want" ] || fail "exit status $code, not $want: $(grep -v '^Debug' "$WORK/output.txt" | tail -3)"
}

# out_folder <command>: the folder an asm2_run command of the table writes
# its SOF into, relative to the tree ("" for a command that runs none): the
# folder of its --out, under the folder a "cd <folder> &&" before it
# enters.
out_folder() {
  local cmd="$1" dir=""
  [[ "$cmd" =~ asm2_run\ .*--out\ ([^ \)]+) ]] || return 0
  local out="${BASH_REMATCH[1]}"
  [[ "$cmd" =~ cd\ ([^ \&]+)\ \&\& ]] && dir="${BASH_REMATCH[1]}/"
  realpath -m --relative-to="$TREE" "$TREE/$dir$(dirname "$out")"
}

# The README's table of the demo, row by row: its commands, each asm2_run
# in an output folder no other command of the table writes into (a run's
# statistics report, mask and SMH files go beside its SOF), then the files
# under out/ that the row names.
declare -A writes_into
in_table=0
while IFS= read -r row; do
  if [ "$row" = "## What the demo runs" ]; then
    in_table=1
    continue
  fi
  [[ "$row" == "## "* ]] && in_table=0
  [ $in_table -eq 1 ] && [[ "$row" == "| "* ]] || continue
  IFS='|' read -r _ section commands looks _ <<<"$row"
  row_ran=0
  while IFS= read -r cmd; do
    is_command "$cmd" || continue
    run_command README.md table "$cmd"
    folder=$(out_folder "$cmd")
    [ -n "$folder" ] || continue
    case_name="README.md, the row \"$(trim "$section")\""
    [ -z "${writes_into[$folder]+x}" ] ||
      fail "$folder: the row \"${writes_into[$folder]}\" writes into it too; give each run a folder of its own"
    writes_into[$folder]="$(trim "$section")"
  done < <(spans <<<"$commands")
  case_name="README.md, the row \"$(trim "$section")\""
  [ $row_ran -eq 1 ] || continue
  while IFS= read -r path; do
    [[ "$path" == out/* ]] || continue
    [ -e "$TREE/$path" ] || fail "$path is not there"
  done < <(spans <<<"$looks")
done < <(prose "$SRC/README.md")

# Every other command, document by document.
for doc in README.md docs/DEMO.md tools/README.md; do
  while IFS= read -r cmd; do
    is_command "$cmd" && run_command "$doc" prose "$cmd"
  done < <(prose "$SRC/$doc" | spans)
  while IFS= read -r cmd; do
    is_command "$cmd" && run_command "$doc" fenced "$cmd"
  done < <(fenced "$SRC/$doc")
done

# Every command the table lists is still shown.
case_name="the table of this test"
while IFS='|' read -r _ _ cmd; do
  [ -n "${seen[$cmd]+x}" ] || fail "no document shows \"$cmd\" any more: take it out of the table"
done <<<"$TABLE"

case_name="the documents' commands"
[ $ran -ge 20 ] || fail "only $ran commands ran: the documents were not read"
finish "$ran commands of the documents ran as written" "$WORK/output.txt"
