#!/usr/bin/env bash
# What a co-user ("nobody", uid 65534, who may write into a folder the
# runs write into) can do to the runs of another user (root, and "other",
# uid 65533): none of it costs a run more than listing it, hangs it, widens
# an output, takes its records or leaves it with a wrong word. A is
# asm2_run of varlo_pr with the PR knobs, B of varlo_pr_rev2; fw_run
# writes vl4 and vl5. Group 4242 is one both users may be given. Each part
# runs as root, which acts as the other users (skipped otherwise). In
# parts:
#   - costs: files that nobody leaves at journal names (the current form
#     ".journal.~<pid>-<n>.journal" and the older ".<name>.<pid>-<n>.journal",
#     of zeros, or beginning with the older header or the current one), 64
#     MiB each, are read by the victim's next run for at most their first
#     line (a page here); a journal of the victim's own that its killed run
#     left and the victim made group-writable, which nobody then grows to 64
#     MiB and links under 20 more journal names, and a file of the victim's
#     own with 21 names there, for at most 64 KiB over all their names. The
#     bytes are those the run's reads got from each file (strace); the run
#     still puts a whole set in place. Nobody's pipes at journal names
#     block no run;
#   - swaps: the victim's run stopped in its commit (its journal in place)
#     before it renames its SOF; nobody, in a group folder (not sticky),
#     swaps the journal with a pipe of its own that no one opens and the
#     SOF with a folder of its own: the run ends (exit 1, a rename failed),
#     also when it is sent SIGTERM meanwhile; once nobody has put the names
#     back and removed its own, the victim's next run repairs the folder to
#     one whole set (asm2_run, and assemble_project in tclsh). A run sent
#     SIGTERM while it stands still in its commit, or while its commit is
#     stuck (a rename that never returns), ends, and the next run repairs
#     what it left. A second name of a live run's lock file keeps the
#     victim's next run out all the same;
#   - records: a second name (ln, cp -al) of an output the victim made
#     private gives the next run's file no more than (0666 & ~umask) & the
#     old mode where nobody may have made it, and keeps its mode in the
#     victim's own folder; nobody's fw_run record in a sticky output folder
#     is left as it was (under a lease of nobody's too), the victim's run
#     writing its outputs and no record there, and saying so (outside
#     sticky folders it is taken where nobody could remove its files
#     anyway, the files it lists elsewhere named, and the victim's record
#     replaces it); a record of the victim's
#     that others may write or that has a second name is taken only where
#     they could remove its files anyway (the run names the files that
#     stay), and the record the run writes instead, even under umask 002,
#     is taken by the next; a run beside nobody's journal whose run still
#     goes is told to wait, not to remove it;
#   - links: nobody swaps the victim's own link at its SOF's path with a
#     link of nobody's to the victim's key, and root's output folder of
#     nobody's in a sticky folder with another of nobody's in a folder only
#     nobody writes into, while the runs go: no run writes the key. Nobody's
#     link to root's private file, in root's fw_run output folder that
#     others may write into (or at that folder's path in a sticky folder),
#     is followed by neither fw_run --manifest nor --check: refused as a
#     run refuses it, nothing compared or written. The files a run keeps
#     (another user's, or changed since) are named with what their names
#     hold written out. Nobody's tree in such a folder, deeper than any
#     run writes, is walked by neither --manifest nor --check past a run's
#     depth: refused naming the folder below it;
#   - trust: nobody's fw_run record naming the victim's file in a folder
#     others may change but nobody's group may not (nobody is in group
#     4242 only by its process's groups, as a member dropped from it is);
#     nobody's line in the victim's record that its group may write,
#     naming a file in a folder whose access list keeps that group out;
#     nobody's record naming a file of nobody's in a folder of nobody's
#     that nobody swaps with a folder of the victim's holding a file of
#     the same bytes, once at the victim's commit, and again and again
#     while the victim runs: the victim's file never goes.
# Usage: co_users_test.sh <asm2_run> <fw_run> <stop shim> <samples folder> <part> <swap_names> [<tcl package folder>
#          [<access_list>]]
source "$(dirname "$0")/runs_start.sh" "$@"
source "$(dirname "$0")/runs_common.sh"
SWAP="${6-}"
TCL_PACKAGES="${7-}"
ACCESS_LIST="${8-}"
case_name="the first runs"

needs_other_users
chmod 755 "$WORK"
# $WORK as the system names it (the traced reads carry that name).
WORK="$(readlink -f "$WORK")"
cd "$WORK" || exit 1
: >held.txt

# A held run (stopped_then's $waiter, and the run below it) ends with the
# script, whatever ends it: a run held in a stuck commit may not end on
# SIGTERM.
waiter=""
trap '[ -z "$waiter" ] || { pkill -KILL -P "$waiter"; kill -KILL "$waiter"; } 2>/dev/null; rm -rf "$WORK"' EXIT
# waited: waits for the held run to end; its exit code.
waited() {
  wait $waiter
  local code=$?
  waiter=""
  return $code
}

# user_command <uid>: sets $user_command, the words that run a program as
# that user (in group 4242 too); none for root.
user_command() {
  user_command=()
  [ "$1" = 0 ] || user_command=(setpriv --reuid="$1" --regid="$1" --groups=$GROUP)
}
# group_folder <folder> <mode>: a folder of root's, of group 4242, with
# that mode.
group_folder() {
  mkdir "$1" && chgrp $GROUP "$1" && chmod "$2" "$1"
}
# a_written <uid> <folder> <mode>: $user_command that user's, $dir the
# folder: a group_folder of that mode, holding that user's outputs of A.
a_written() {
  user_command $1
  dir=$2
  group_folder $dir $3
  run 0 "${user_command[@]}" "$ASM" "${A[@]}" --out $dir/x.sof
}
# free_pids <count>: that many process numbers that no process has now,
# for names that no running process's files bear.
free_pids() {
  local p=$(($(cat /proc/sys/kernel/pid_max) - 100)) found=0
  while [ $found -lt "$1" ]; do
    [ -e /proc/$p ] || { echo $p; found=$((found + 1)); }
    p=$((p - 1))
  done
}

if [ "$PART" = costs ]; then
  if ! command -v strace >/dev/null; then
    echo "skipped: the costs part counts a run's reads with strace"
    exit 77
  fi
  umask 022
  run 0 "$ASM" "${A[@]}" --out refA/x.sof
  # The most a run reads of a file at a journal's name: of another user's
  # its first line's few bytes (a page at most, here, in all the run's
  # reads of it); of one of the user's own that others may write or that
  # has a second name, 64 KiB, once for all its names.
  FOREIGN_MOST=4096
  OWN_MOST=65536

  # traced <expected exit code> <program and arguments...>: as run, each
  # read of the program (all its processes and threads) traced; read.txt
  # then holds "<bytes> <path>" for each file read, its bytes summed.
  traced() {
    local want="$1"
    shift
    # (The leak check of a build with sanitizers cannot run under a
    # tracer: it is left out there.)
    ASAN_OPTIONS="${ASAN_OPTIONS-}${ASAN_OPTIONS:+:}detect_leaks=0" \
      timeout 600 strace -f -qq -y -s 0 -o trace.txt -e trace=read,pread64,readv,preadv,preadv2 "$@" >run.txt 2>&1
    local code=$?
    [ $code -eq "$want" ] || fail "exit code $code, not $want: $(tail -3 run.txt)"
    # Each line "<pid> <call>(<fd><<path>>, ...) = <bytes>" (the pid padded
    # with spaces); a call another thread's interrupts is
    # "<unfinished ...>", its end a "<... read resumed>" line of its own.
    awk '
      { path = "" }
      match($0, /^[0-9]+ +(read|pread64|readv|preadv|preadv2)\([0-9]+</) {
        path = substr($0, RLENGTH + 1)
        sub(/>.*/, "", path)
        if ($0 ~ /<unfinished \.\.\.>$/) { pending[$1] = path; next }
      }
      /^[0-9]+ +<\.\.\. (read|pread64|readv|preadv|preadv2) resumed>/ { path = pending[$1]; delete pending[$1] }
      path != "" && / = [0-9]+$/ { got[path] += $NF }
      END { for (p in got) print got[p], p }' trace.txt | sort -k2 >read.txt
  }
  # read_of <path>: the bytes the traced run read of it.
  read_of() {
    awk -v p="$1" '$2 == p { n = $1 } END { print n + 0 }' read.txt
  }

  pids=($(free_pids 90))
  for user in 0 $OTHER; do
    case_name="uid $user: the run beside nobody's 40 files at journal names and 21 names of its own journal, grown by nobody"
    # co: sticky, of group 4242 (which its new files get): the victim's
    # outputs, and nobody's files.
    a_written $user co$user 3777
    # The victim's run killed once its journal is in place; the victim
    # makes the journal group-writable.
    killed "$(after_journal 1 refA "$ASM" "${A[@]}" --out OUT/x.sof)" "${user_command[@]}" "$ASM" "${A[@]}" --out $dir/x.sof
    journal="$(compgen -G "$dir/.journal.~*.journal")"
    if [ -z "$journal" ]; then
      fail "the killed run of uid $user left no journal: $(hidden $dir)"
      continue
    fi
    "${user_command[@]}" chmod g+rw "$journal"

    # Nobody's 40 files: 8 of each kind, a name's form and what the file
    # begins with, 64 MiB (sparse: zeros after the first line).
    planted=()
    declare -A kind_of=()
    n=0
    while read -r form first; do
      for i in $(seq 8); do
        n=$((n + 1))
        case $form in
          current) name=".journal.~${pids[n]}-$n.journal" ;;
          older) name=".n$n.${pids[n]}-1.journal" ;;
        esac
        case $first in
          zeros) line="" ;;
          header1) line="# fenwyx commit journal 1 files" ;;
          header2) line="# fenwyx commit journal 2 files" ;;
        esac
        member $NOBODY bash -c '{ [ -z "$2" ] || echo "$2"; } >"$1" && truncate -s 64M "$1"' _ "$dir/$name" "$line" ||
          fail "nobody could not make $name"
        planted+=("$name")
        kind_of[$name]="$form name, $first"
      done
    done <<EOF
      current zeros
      current header2
      older   header1
      older   header2
      older   zeros
EOF
    # The victim's journal grown to 64 MiB by nobody (the group may write
    # it), and given 20 more journal names.
    names=("$(basename "$journal")")
    for i in $(seq 20); do
      if [ $((i % 2)) = 0 ]; then
        names+=(".journal.~${pids[40 + i]}-1.journal")
      else
        names+=(".l$i.${pids[40 + i]}-1.journal")
      fi
    done
    member $NOBODY bash -c 'cd "$1" && truncate -s 64M "$2" && for name in "${@:3}"; do ln "$2" "$name" || exit 1; done' \
      _ $dir "${names[@]}" || fail "nobody could not grow or link the journal"
    [ "$(stat -c '%h %s' "$journal")" = "21 67108864" ] || fail "the journal is not as nobody left it: $(ls -l "$journal")"

    traced 0 "${user_command[@]}" "$ASM" "${A[@]}" --out $dir/x.sof
    asm_outputs $dir refA
    # (The reads are counted: the knobs file's are there.)
    [ "$(read_of "$(readlink -f "$SAMPLES/knobs/pr_demo.ini")")" -gt 0 ] ||
      fail "no read of the knobs file counted: $(head -2 trace.txt)"
    foreign=0 over=""
    for name in "${planted[@]}"; do
      got=$(read_of "$WORK/$dir/$name")
      foreign=$((foreign + got))
      [ $got -le $FOREIGN_MOST ] || over+="$name ($got bytes, ${kind_of[$name]})"$'\n'
      [ "$(stat -c '%u %s' $dir/$name 2>&1)" = "$NOBODY 67108864" ] || fail "nobody's $name is not as nobody left it"
    done
    [ -z "$over" ] || fail "$(echo -n "$over" | grep -c .) of nobody's files were read for more than $FOREIGN_MOST bytes, of each kind the first: $(echo -n "$over" | sort -t, -k2 -u | tr '\n' ' ')"
    own=0
    for name in "${names[@]}"; do own=$((own + $(read_of "$WORK/$dir/$name"))); done
    [ $own -le $OWN_MOST ] || fail "the journal's 21 names were read for $own bytes, more than $OWN_MOST"
    echo "$case_name: $foreign bytes read of nobody's files, $own of the journal"
  done

  # The victim's own file of 1 MiB, nobody else's to write, with 21 names
  # at journal names in the victim's folder (a copy made with hard links;
  # where the system lets anyone link, another user's doing too): read for
  # 64 KiB at most, once for all its names.
  for user in 0 $OTHER; do
    case_name="uid $user: its own file with 21 names at journal names"
    a_written $user many$user 3777
    names=()
    for i in $(seq 21); do names+=(".journal.~${pids[62 + i]}-1.journal"); done
    "${user_command[@]}" bash -c 'cd "$1" && head -c 1048576 /dev/zero >"$2" && chmod 600 "$2" &&
      for name in "${@:3}"; do ln "$2" "$name" || exit 1; done' _ $dir "${names[@]}" || fail "the names were not made"
    traced 0 "${user_command[@]}" "$ASM" "${A[@]}" --out $dir/x.sof
    asm_outputs $dir refA
    own=0
    for name in "${names[@]}"; do own=$((own + $(read_of "$WORK/$dir/$name"))); done
    [ $own -le $OWN_MOST ] || fail "the file's 21 names were read for $own bytes, more than $OWN_MOST"
  done

  # Nobody's pipes at journal names, of each form, in a sticky folder: no
  # one ever writes into them.
  for user in 0 $OTHER; do
    case_name="uid $user: nobody's pipes at journal names"
    user_command $user
    dir=fifo$user
    mkdir -m 1777 $dir
    run 0 "${user_command[@]}" "$ASM" "${A[@]}" --out $dir/x.sof
    member $NOBODY mkfifo -m 666 "$dir/.journal.~${pids[61]}-1.journal" "$dir/.p.${pids[62]}-1.journal"
    run 0 "${user_command[@]}" "$ASM" "${B[@]}" --out $dir/x.sof
    run 0 "$ASM" "${B[@]}" --out refB/x.sof
    asm_outputs $dir refB
    [ -p "$dir/.journal.~${pids[61]}-1.journal" ] && [ -p "$dir/.p.${pids[62]}-1.journal" ] || fail "nobody's pipes are gone"
  done
fi

if [ "$PART" = swaps ]; then
  umask 022
  run 0 "$ASM" "${A[@]}" --out refA/x.sof
  run 0 "$ASM" "${B[@]}" --out refB/x.sof
  # assemble_project in tclsh: the script opens the project (its first
  # argument: A's design, or B's), assembles it into out/ in the folder
  # (its second) and exits 1 when the run fails.
  writers=asm
  if [ -n "$TCL_PACKAGES" ] && [ -f "$TCL_PACKAGES/pkgIndex.tcl" ] && command -v tclsh8.6 >/dev/null; then
    packages="$(readlink -f "$TCL_PACKAGES")"
    cat >assemble.tcl <<TCL
lappend auto_path {$packages}
package require ::fenwyx::asm2
namespace import ::fenwyx::asm2::*
fwhost::set_device_db {$(dirname "$packages")/samples/ddb}
fwhost::install_accessor
load_devices
fwhost::open_project [file normalize [lindex \$argv 0]]
open_project_data
cd [lindex \$argv 1]
exit [expr {[assemble_project] >= 0 ? 0 : 1}]
TCL
    mkdir proj
    cp "$SAMPLES/designs/varlo_pr.design" "$SAMPLES/designs/varlo_pr_rev2.design" "$SAMPLES/designs/varlo_intents.design" proj/
    for design in varlo_pr varlo_pr_rev2; do
      printf 'name: "pr"\nactive_revision: "pr"\npart: "VX100F25A1"\ndesign: "%s.design"\nsof: "varlo_pr.sof"\n' $design >proj/$design.project
    done
    TA=(tclsh8.6 "$WORK/assemble.tcl" "$WORK/proj/varlo_pr.project")
    TB=(tclsh8.6 "$WORK/assemble.tcl" "$WORK/proj/varlo_pr_rev2.project")
    mkdir refTA refTB
    # (A build with sanitizers has packages that stock tclsh loads only
    # with the sanitizer's runtime preloaded, as tests/tcl does.)
    if timeout 120 "${TA[@]}" refTA >run.txt 2>&1 && timeout 120 "${TB[@]}" refTB >run.txt 2>&1; then
      writers="asm tcl"
    else
      echo "(tclsh8.6 cannot assemble the project here: the assemble_project cases are left out: $(tail -1 run.txt))"
    fi
  else
    echo "(no tclsh8.6 or no package folder: the assemble_project cases are left out)"
  fi

  # writer_args <writer> <A|B> <folder>: sets $args, the writer's run of
  # A or B into the folder (OUT for after_journal's), $out, the folder
  # that gets its outputs, $sof, the SOF's name there, and $ref_a and
  # $ref_b, the folders of A's outputs and B's.
  writer_args() {
    case $1 in
      asm) out="$3" sof=x.sof ref_a=refA ref_b=refB ;;
      tcl) out="$3/out" sof=varlo_pr.sof ref_a=refTA/out ref_b=refTB/out ;;
    esac
    case $1,$2 in
      asm,A) args=("$ASM" "${A[@]}" --out "$3/x.sof") ;;
      asm,B) args=("$ASM" "${B[@]}" --out "$3/x.sof") ;;
      tcl,A) args=("${TA[@]}" "$3") ;;
      tcl,B) args=("${TB[@]}" "$3") ;;
    esac
  }
  # stop_point <writer>: sets $at, the stop point of the rename that puts
  # the SOF in place in the writer's run of B over A's outputs (the run's
  # journal is in place then, and the SOF the next output it renames).
  stop_point() {
    rm -rf earlier && mkdir earlier
    writer_args $1 A earlier
    run 0 "${args[@]}"
    writer_args $1 B OUT
    after_journal 0 earlier "${args[@]}" >/dev/null
    at="rename:$(awk -v sof="/$sof" '$1 == "rename" && $5 ~ /journal$/ { journal = 1 }
      journal && $1 == "rename" && substr($5, length($5) - length(sof) + 1) == sof { print $2; exit }' log.txt)"
  }
  # same_set <folder> <reference folder>: whether the folder holds the
  # reference's outputs, as asm_holds checks, silently.
  same_set() {
    local file
    [ "$(ls "$1")" = "$(ls "$2")" ] && [ -z "$(hidden "$1")" ] || return 1
    for file in $(ls "$2" | grep -v -e '^asm2_statistics.log$' -e '\.asm_debug_regions\.log$'); do
      cmp -s "$1/$file" "$2/$file" || return 1
    done
  }
  # repaired <user command...>: the victim's next run into $out, one that
  # fails once it holds the folder (CONFLICT, which puts nothing in place),
  # repairs it to A's set or B's, whole; a run of A then puts A's in place.
  repaired() {
    run 2 "$@" "$ASM" "${CONFLICT[@]}" --out "$out/$sof"
    same_set "$out" $ref_a || same_set "$out" $ref_b ||
      fail "the repair left neither A's set nor B's: $(ls -A "$out" | tr '\n' ' ')"
    writer_args $writer A "$dir"
    run 0 "$@" "${args[@]}"
    asm_holds "$out" $ref_a
  }
  # put_back <name> <nobody's name> <folder>: nobody gives the victim's
  # file that lies at its own name its name back (swapping it with what
  # lies there, or moving it), then removes what is its own at both names.
  put_back() {
    member $NOBODY bash -c '
      cd "$3" || exit 1
      if [ -e "$2" ] && [ "$(stat -c %u "$2")" != "$5" ]; then
        if [ -e "$1" ]; then "$4" "$1" "$2" 0; else mv "$2" "$1"; fi
      fi
      for name in "$1" "$2"; do
        if [ -e "$name" ] && [ "$(stat -c %u "$name")" = "$5" ]; then rm -rf "$name"; fi
      done' _ "$1" "$2" "$3" "$SWAP" $NOBODY
  }
  # over_a <writer> <folder>: $at (stop_point), and the victim's
  # ($user_command) outputs of A in the writer's $out of the folder, of
  # group 4242 and mode 2775 (not sticky), which nobody may write into;
  # then $args, the victim's run of B there.
  over_a() {
    stop_point $1
    writer_args $1 A $2
    mkdir -p $out && chgrp $GROUP $out && chmod 2775 $out
    run 0 "${user_command[@]}" "${args[@]}"
    writer_args $1 B $2
  }
  # in_commit: whether the held run ($held) stands still at $at with its
  # journal in $out, which $journal then names; when it does not, fails
  # the case and lets the run end.
  in_commit() {
    journal="$(cd $out && compgen -G ".journal.~$held-*.journal")"
    [ -n "$held" ] && [ -n "$journal" ] && return 0
    fail "no run standing still after its journal ($at): $(hidden $out)"
    [ -z "$held" ] || kill -CONT $held
    waited
    return 1
  }
  # ends <expected exit code>: the held run ($held, $waiter) ends within
  # the timeout that stopped_then gave it, with that exit code ("any": any
  # of its own).
  ends() {
    waited
    local code=$?
    if [ $code = 124 ] || [ $code = 137 ]; then
      fail "the run did not end: stopped by the timeout (exit code $code): $(tail -2 held.txt)"
    elif [ "$1" != any ] && [ $code != "$1" ]; then
      fail "the run ended with exit code $code, not $1: $(tail -2 held.txt)"
    fi
  }

  # The victim's run of B over A's outputs stopped in its commit before the
  # rename of its SOF, in an output folder of group 4242 (not sticky) that
  # nobody may write into. Each case: the victim, the writer, what nobody
  # swaps in (the journal with a pipe of nobody's, of mode 666, that no
  # process opens, and the SOF with a folder of nobody's; or nothing), the
  # signals the victim's run is then sent, and its exit code (1: the SOF's
  # rename failed).
  while read -r n user writer swapped signals code; do
    case_name="$writer of uid $user: $swapped swapped in its commit by nobody, then $signals"
    [[ " $writers " == *" $writer "* ]] || continue
    user_command $user
    dir=sw$n
    over_a $writer $dir
    stopped_then "$at" "${user_command[@]}" "${args[@]}"
    in_commit || continue
    if [ $swapped = journal+sof ]; then
      member $NOBODY bash -c 'cd "$1" && mkfifo -m 666 pipe && mkdir -m 755 folder && echo "nobody'\''s" >folder/file &&
        "$2" "$3" pipe 0 && "$2" "$4" folder 0' _ $out "$SWAP" "$journal" $sof ||
        fail "nobody could not swap the names"
      [ -p "$out/$journal" ] && [ -d "$out/$sof" ] || fail "the names are not swapped: $(ls -A $out | tr '\n' ' ')"
    fi
    [ $signals = TERM,CONT ] && kill -TERM $held
    kill -CONT $held
    ends $code
    if [ $swapped = journal+sof ]; then
      put_back "$journal" pipe $out
      put_back $sof folder $out
      [ -z "$(find $out -user $NOBODY)" ] || fail "nobody's things are still there: $(find $out -user $NOBODY)"
    fi
    repaired "${user_command[@]}"
  done <<EOF
    1 0      asm journal+sof CONT      1
    2 $OTHER asm journal+sof CONT      1
    3 0      tcl journal+sof CONT      1
    4 0      asm journal+sof TERM,CONT any
    5 $OTHER asm journal+sof TERM,CONT any
    6 0      tcl journal+sof TERM,CONT any
    7 0      asm nothing     TERM,CONT any
    8 $OTHER asm nothing     TERM,CONT any
    9 0      tcl nothing     TERM,CONT any
EOF

  # The victim's commit stuck at the rename of its SOF (a call that never
  # returns, as into a file system that no longer answers) and sent
  # SIGTERM: it ends, and the next run repairs what it left.
  for user in 0 $OTHER; do
    for writer in $writers; do
      case_name="$writer of uid $user: its commit stuck, then SIGTERM"
      user_command $user
      dir=stuck$user$writer
      over_a $writer $dir
      # Stopped at the call first; let go, it stays there.
      FWX_HANG_AT="$at" stopped_then "$at" "${user_command[@]}" "${args[@]}"
      in_commit || continue
      kill -CONT $held
      for i in $(seq 100); do
        [ "$(ps -o stat= -p "$held" | cut -c1)" = S ] && break
        sleep 0.05
      done
      kill -TERM $held
      ends any
      repaired "${user_command[@]}"
    done
  done

  # A run of the victim's that stands still in its commit while the victim
  # makes a backup of the folder with hard links (its lock file then has
  # two names; where the system lets anyone link, another user may give it
  # one): the victim's next run is kept out all the same, and the first run
  # then puts its own outputs in place.
  for user in 0 $OTHER; do
    case_name="asm2_run of uid $user: a second name of a live run's lock file"
    a_written $user $WORK/linked$user 3775
    stopped_then "$(after_journal 1 refA "$ASM" "${B[@]}" --out OUT/x.sof)" "${user_command[@]}" "$ASM" "${B[@]}" --out $dir/x.sof
    if [ -z "$held" ] || ! compgen -G "$dir/.run.~$held-*.lock" >/dev/null; then
      fail "no run standing still in its commit, its lock file there: $(hidden $dir)"
    else
      "${user_command[@]}" cp -al $dir $dir.bak
      run 1 "${user_command[@]}" "$ASM" "${A[@]}" --out $dir/x.sof
      expect_grep run.txt "another run is writing its outputs into $dir"
    fi
    [ -z "$held" ] || kill -CONT $held
    waited || fail "the run that stood still: exit code $?: $(tail -2 held.txt)"
    asm_holds $dir refB
  done
fi

# Links swapped while the victim's runs go, by nobody, who may rename what
# a group folder holds: what a run follows is the link whose owner it
# looked at, and a folder of nobody's is judged where the run found it,
# not where nobody moves it meanwhile. The victim's private file, in a
# folder nobody cannot write, is never written.
if [ "$PART" = links ]; then
  umask 022
  mkdir -m 755 private && chown $OTHER:$OTHER private
  user_command $OTHER
  "${user_command[@]}" bash -c 'echo "the key" >"$1/key" && chmod 600 "$1/key"' _ private
  key="$(stat -c '%i %Y' private/key) $(sha256sum <private/key)"
  # racing <runs> <words...>: the victim's program run that many times
  # while $swapper swaps; each run writes where it should or is refused
  # for nobody's link (exit 1), and the key stays.
  racing() {
    local runs="$1" i code written=0 refused=0
    shift
    for i in $(seq "$runs"); do
      timeout 120 "$@" >run.txt 2>&1
      code=$?
      if [ $code -eq 0 ]; then
        written=$((written + 1))
      elif [ $code -eq 1 ] && grep -q "is a symbolic link of another user's, nobody" run.txt; then
        refused=$((refused + 1))
      else
        fail "run $i: exit code $code: $(tail -1 run.txt)"
        break
      fi
      [ "$(stat -c '%i %Y' private/key) $(sha256sum <private/key)" = "$key" ] || { fail "run $i wrote the key"; break; }
    done
    kill -0 $swapper 2>/dev/null || fail "the swapping stopped before the runs"
    kill $swapper 2>/dev/null
    wait $swapper 2>/dev/null
    echo "$case_name: $written written, $refused refused"
  }

  case_name="other's own link at its SOF's path, swapped with nobody's link to other's key"
  group_folder g 2775
  "${user_command[@]}" bash -c 'mkdir g/rel && : >g/rel/x.sof && ln -s rel/x.sof g/x.sof'
  member $NOBODY ln -s "$WORK/private/key" g/evil
  setpriv --reuid=$NOBODY --regid=$NOBODY --groups=$GROUP "$SWAP" g/x.sof g/evil 600 2>/dev/null &
  swapper=$!
  racing 100 "${user_command[@]}" "$ASM" "${A[@]}" --out $WORK/g/x.sof

  case_name="root's run into a folder of nobody's in a sticky folder, swapped with one of nobody's elsewhere"
  # nob: nobody's own folder, in one only root writes into; t: sticky. Both
  # of nobody's folders "out" hold nobody's link x.sof to root's key.
  mkdir -m 700 rootpriv && echo "root's key" >rootpriv/key
  key_root="$(stat -c '%i %Y' rootpriv/key) $(sha256sum <rootpriv/key)"
  mkdir -m 1777 t && mkdir -m 755 nob && chown $NOBODY nob
  member $NOBODY bash -c 'mkdir -m 755 t/out nob/out && ln -s "$1" t/out/x.sof && ln -s "$1" nob/out/x.sof' _ "$WORK/rootpriv/key"
  setpriv --reuid=$NOBODY --regid=$NOBODY --groups=$GROUP "$SWAP" t/out nob/out 600 2>/dev/null &
  swapper=$!
  refused=0
  for i in $(seq 100); do
    timeout 120 "$ASM" "${A[@]}" --out $WORK/t/out/x.sof >run.txt 2>&1
    code=$?
    [ $code -eq 1 ] || { fail "run $i: exit code $code, not 1: $(tail -1 run.txt)"; break; }
    [ "$(stat -c '%i %Y' rootpriv/key) $(sha256sum <rootpriv/key)" = "$key_root" ] || { fail "run $i wrote root's key"; break; }
  done
  kill $swapper 2>/dev/null
  wait $swapper 2>/dev/null

  case_name="nobody's link in a sticky folder, its text a second line and a terminal's commands"
  # The refusal shows where the link leads written out: the text can
  # neither add a line to the victim's message nor reach its terminal.
  member $NOBODY ln -s "$(printf 'x\nfw_run: all outputs written\033[2K')" t/fake
  run 1 "${user_command[@]}" "$ASM" "${A[@]}" --out $WORK/t/fake/x.sof
  expect_grep run.txt "give the path it leads to instead \($WORK/t/x\\\\nfw_run: all outputs written\\\\x1b\[2K\)$"
  grep -q '^fw_run: all outputs written' run.txt && fail "the link's text made a line of its own"
  grep -q $'\033' run.txt && fail "the link's text reached the terminal"

  case_name="nobody's file at a journal's name in a group folder, its name a second line and a terminal's commands"
  # (The older form, which its first line tells: the run refuses it as a
  # journal of another user's, and names it written out.)
  group_folder jn 2775
  member $NOBODY bash -c 'echo "# fenwyx commit journal 1 files" >"$1"' _ "jn/$(printf '.\033[2Jx\nWarning: fine.99999-1.journal')"
  run 1 "${user_command[@]}" "$ASM" "${A[@]}" --out $WORK/jn/x.sof
  expect_grep run.txt "$WORK/jn/\.\\\\x1b\[2Jx\\\\nWarning: fine\.99999-1\.journal: a commit journal, which belongs to another user, nobody"
  grep -q '^Warning: fine' run.txt && fail "the name made a line of its own"
  grep -q $'\033' run.txt && fail "the name reached the terminal"

  # with_r <folder>: a group_folder of mode 2775 holding other's folder R
  # (made under umask 002), and in R other's folder Q of mode 2755, which
  # nobody cannot write into, holding the file secret.
  with_r() {
    group_folder $1 2775
    "${user_command[@]}" bash -c 'umask 002 && mkdir -p "$1/R/Q" && echo secret >"$1/R/Q/secret" && chmod 2755 "$1/R/Q"' _ $1
  }

  case_name="other's fw_run, its staging folder swapped by nobody for a folder of other's while it generates"
  # In a folder of the group, nobody puts other's folder R (holding Q,
  # which nobody may not change) at the name of the staging folder other's
  # run made, and that one elsewhere: the run takes nothing from R and
  # removes nothing of it, puts no output in place and says why.
  with_r sw
  run 0 "${user_command[@]}" bash -c 'umask 002 && exec "$@"' _ "$FW" "${VL5[@]}" $WORK/sw/fw
  before="$(cd sw/fw && find . -type f | sort | xargs sha256sum)"
  stopped_then rename:1 "${user_command[@]}" "$FW" "${VL4[@]}" $WORK/sw/fw
  stage="$(cd sw/fw && ls -d .fw_run.stage.* 2>/dev/null | head -1)"
  [ -n "$stage" ] || fail "no staging folder while the run generates"
  member $NOBODY bash -c 'mv "sw/fw/$1" sw/fw/elsewhere && mv sw/R "sw/fw/$1"' _ "$stage" || fail "nobody could not swap"
  kill -CONT $held 2>/dev/null
  wait $waiter
  code=$?
  [ $code -eq 1 ] || fail "exit code $code, not 1: $(tail -2 held.txt)"
  expect_grep held.txt "$WORK/sw/fw/$stage: the staging folder this run made is no longer at its name \(another user who may rename in $WORK/sw/fw may have moved it\); no output of the run was put in place: run again, or write into a folder only you may write into$"
  [ "$(cat "sw/fw/$stage/Q/secret" 2>&1)" = secret ] || fail "other's folder R now holds: $(ls -AR "sw/fw/$stage" 2>&1 | head -5)"
  [ "$(cd sw/fw && find . -path "./$stage" -prune -o -type f -print | sort | xargs sha256sum)" = "$before" ] ||
    fail "the previous outputs changed"

  # A repair of other's commit cut short, while nobody swaps the name of
  # the staging folder it judged: after the judgement (stopped at its lock
  # of that folder), nobody exchanges that name with other's folder R, or
  # with the output folder frames (which only other may write into); once
  # the repair has begun (its first rename), nobody moves the staging
  # folder away and puts R at its name. Nothing of other's is lost: a
  # repair that finds the folder it judged no longer at its name decides
  # nothing and says so (put back as it says, the next run repairs), and
  # one that has begun finishes the commit from the folder it judged,
  # empties that one and leaves R as it is, said. (The judgement's lock is
  # found in the calls of the same repair in another folder.)
  # rs_setup <folder>: vl5, then vl4 killed in its commit.
  rs_setup() {
    with_r $1
    "${user_command[@]}" bash -c 'umask 002 && mkdir "$1/fw"' _ $1
    run 0 "${user_command[@]}" "$FW" "${VL5[@]}" $WORK/$1/fw
    killed rename:9 "${user_command[@]}" "$FW" "${VL4[@]}" $WORK/$1/fw
  }
  rs_setup rslog
  logged $WORK/rslog/calls.txt "${user_command[@]}" "$FW" "${VL4[@]}" $WORK/rslog/fw
  judged="$(awk '$1 == "flock" && $4 ~ /\/\.fw_run\.stage\.[^/]*\/[^/]*\.lock$/ { print $1 ":" $2; exit }' rslog/calls.txt)"
  [ -n "$judged" ] || fail "the repair took no lock of the staging folder: $(grep flock rslog/calls.txt | head -3)"
  run 0 "$FW" "${VL4[@]}" $WORK/rsref
  while read -r at with; do
    case_name="other's fw_run repairing a killed run, the name of the staging folder it repairs swapped by nobody with $with at $at"
    rm -rf rs
    rs_setup rs
    stage="$(cd rs/fw && ls -d .fw_run.stage.* 2>/dev/null | head -1)"
    [ -n "$stage" ] || { fail "the killed run left no staging folder"; continue; }
    before="$(cd rs/fw && find . -path ./elsewhere -prune -o -type f ! -name '.run.~*' -print | sort | xargs sha256sum)"
    stopped_then $at "${user_command[@]}" "$FW" "${VL4[@]}" $WORK/rs/fw
    case $with in
      R) member $NOBODY bash -c 'mv "rs/fw/$1" rs/fw/elsewhere && mv rs/R "rs/fw/$1"' _ "$stage" || fail "nobody could not swap" ;;
      frames) member $NOBODY "$SWAP" "rs/fw/$stage" rs/fw/frames 0 || fail "nobody could not swap" ;;
    esac
    kill -CONT $held 2>/dev/null
    wait $waiter
    code=$?
    if [ "$at" = "$judged" ]; then
      [ $code -eq 1 ] || fail "exit code $code, not 1: $(tail -2 held.txt)"
      expect_grep held.txt "$WORK/rs/fw/$stage: the staging folder judged is no longer at its name \(another user who may rename in $WORK/rs/fw may have moved it\); its commit stays undecided, with what it holds, wherever it lies now: put it back at its name, or write into a folder only you may write into$"
      # Every file as before, wherever its folder lies now.
      moved=elsewhere
      [ $with = R ] || moved=frames
      after="$(cd rs/fw && mv "$stage" swapped && mv $moved "$stage" && mv swapped $moved 2>&1 &&
               find . -path ./elsewhere -prune -o -type f ! -name '.run.~*' -print | sort | xargs sha256sum)"
      [ "$after" = "$before" ] || fail "the files changed: $(diff <(echo "$before") <(echo "$after") | head -3)"
      [ $with = frames ] || mv rs/fw/elsewhere rs/R
      run 0 "${user_command[@]}" "$FW" "${VL4[@]}" $WORK/rs/fw
      expect_grep run.txt "^Repaired $WORK/rs/fw: finished the commit of [0-9]+ files of a run that ended"
    else
      [ $code -eq 0 ] || fail "exit code $code, not 0: $(tail -2 held.txt)"
      expect_grep held.txt "^Repaired $WORK/rs/fw: finished the commit of [0-9]+ files of a run that ended"
      expect_grep held.txt "^Warning: $WORK/rs/fw/$stage: the staging folder of a run that ended \(process [0-9]+\) left its name while the repair removed what it held \(another user who may rename in $WORK/rs/fw may have moved it\)\. What lies at the name now is none a run made, so a run leaves it alone\. Remove it once you know it holds nothing you want\.$"
      [ -z "$(ls -A rs/fw/elsewhere 2>&1)" ] || fail "the staging folder repaired still holds: $(ls -A rs/fw/elsewhere 2>&1 | head -3)"
      member $NOBODY mv "rs/fw/$stage" rs/R
    fi
    [ "$(cat rs/R/Q/secret 2>&1)" = secret ] || fail "other's folder R now holds: $(ls -AR rs/R 2>&1 | head -5)"
    diff -r -x .fw_run.outputs -x elsewhere rsref rs/fw >diff.txt 2>&1 || fail "rs/fw is not vl4's set: $(head -3 diff.txt)"
  done <<EOF
$judged R
$judged frames
rename:1 R
EOF

  # A staging folder of other's that other's runs leave alone (its lock
  # file opened to the group since a kill, chmod -R g+w): nobody is
  # refused and told that other removes it, not that a run repairs it;
  # root (in none of the groups) likewise.
  case_name="other's staging folder opened to the group after a kill, nobody's run"
  group_folder tf 2775
  run 0 "${user_command[@]}" bash -c 'umask 002 && exec "$@"' _ "$FW" "${VL5[@]}" $WORK/tf/fw
  killed rename:9 "${user_command[@]}" bash -c 'umask 002 && exec "$@"' _ "$FW" "${VL4[@]}" $WORK/tf/fw
  "${user_command[@]}" chmod -R g+w tf/fw
  for user in nobody root; do
    if [ $user = root ]; then run 1 "$FW" "${VL4[@]}" $WORK/tf/fw
    else run 1 setpriv --reuid=$NOBODY --regid=$NOBODY --groups=$GROUP "$FW" "${VL4[@]}" $WORK/tf/fw; fi
    expect_grep run.txt "which belongs to another user, uid $OTHER; a run acts only on what its own user's runs left: runs of that user leave it alone as well \(it holds no lock of its run's, as a rename leaves one, or its lock is open to more users\): once the files are as wanted, uid $OTHER removes it$"
  done

  # In a staging folder of other's left alone (not as a run makes it),
  # only a file of other's with one name is named as the record of the
  # run before, and said to be one others may have written where they
  # may have; its name written out. Nobody's file there is named as none.
  case_name="a staging folder left alone: whose file is named as the record"
  group_folder la 2775
  "${user_command[@]}" bash -c 'umask 002 && mkdir -p la/fw/.fw_run.stage.4242-AbCdEf/.fw_run.aside'
  member $NOBODY bash -c 'printf "# fw_run outputs 2\nsrc/keep/notes.txt/\n" >la/fw/.fw_run.stage.4242-AbCdEf/.fw_run.aside/0'
  run 0 "${user_command[@]}" "$FW" "${VL4[@]}" $WORK/la/fw
  # (In a folder others may rename in, it may be a folder of this user's
  # moved there, what a commit set aside put in by another: the step moves
  # it back rather than removes it.)
  expect_grep run.txt "^Warning: $WORK/la/fw/\.fw_run\.stage\.4242-AbCdEf: a staging folder .*\. Another user who may rename in $WORK/la/fw may have moved a folder of yours there in place of a staging folder: look into it, move it back where it belongs \(removing only what is not wanted\) and put back a staging folder moved from that name, then run again\.$"
  grep -q "the record of the run before" run.txt && fail "nobody's file named as the record: $(grep 'the record of' run.txt)"
  # (Nor does a journal of another user's there make it a commit cut
  # short: the step still moves the folder back.)
  member $NOBODY bash -c 'echo x >la/fw/.fw_run.stage.4242-AbCdEf/.fw_run.journal'
  run 0 "${user_command[@]}" "$FW" "${VL4[@]}" $WORK/la/fw
  expect_grep run.txt "^Warning: $WORK/la/fw/\.fw_run\.stage\.4242-AbCdEf: a staging folder .*\. Another user who may rename in $WORK/la/fw may have moved a folder of yours there in place of a staging folder: look into it, move it back"
  grep -q "a commit cut short" run.txt && fail "another user's journal said as a commit: $(grep '^Warning' run.txt | cut -c1-300)"
  member $NOBODY rm la/fw/.fw_run.stage.4242-AbCdEf/.fw_run.journal
  # (A journal of this user's there, which another user may have moved in
  # or named a second time, gives the same step.)
  "${user_command[@]}" bash -c 'printf "x\n" >la/fw/.fw_run.stage.4242-AbCdEf/.fw_run.journal'
  run 0 "${user_command[@]}" "$FW" "${VL4[@]}" $WORK/la/fw
  expect_grep run.txt "^Warning: $WORK/la/fw/\.fw_run\.stage\.4242-AbCdEf: a staging folder .*\. Another user who may rename in $WORK/la/fw may have moved a folder of yours there in place of a staging folder: look into it, move it back"
  grep -q "then remove it\.$" run.txt && fail "a step removes the folder: $(grep '^Warning' run.txt | cut -c1-300)"
  "${user_command[@]}" rm la/fw/.fw_run.stage.4242-AbCdEf/.fw_run.journal
  "${user_command[@]}" bash -c 'printf "# fw_run outputs 2\n" >"la/fw/.fw_run.stage.4242-AbCdEf/.fw_run.aside/1$(printf "\342\200\256")txt"'
  run 0 "${user_command[@]}" "$FW" "${VL4[@]}" $WORK/la/fw
  expect_grep run.txt ", $WORK/la/fw/\.fw_run\.stage\.4242-AbCdEf/\.fw_run\.aside/1\\\\u202etxt among it, the record of the run before its commit \(others may have written it: check it before you act on it\)\. "
  # Root's output folder mf/fw (0777: anyone may write into it) holds a
  # link of nobody's to root's file, private in a folder only root enters;
  # or nobody's link stands at the output folder's path in the sticky
  # folder t, leading to that private folder. fw_run --manifest and --check
  # reach the folder and its files as a run does: refused, naming the
  # link, and no sum of root's file is shown or written.
  mkdir -m 700 rootsec && echo "root's secret" >rootsec/secret && chmod 600 rootsec/secret
  secret_sum="$(sha256sum <rootsec/secret | cut -c1-64)"
  run 0 "$FW" "${VL4[@]}" $WORK/mf/fw
  chmod 777 mf/fw
  member $NOBODY ln -s "$WORK/rootsec/secret" mf/fw/leak
  member $NOBODY ln -s "$WORK/rootsec" t/fwlink
  printf '%s  leak\n' "$secret_sum" >listed.txt
  # refused_listing <--manifest or --check> <output folder>: fw_run's
  # command on the folder (into mf.txt, or against listed.txt) exits 1.
  refused_listing() {
    rm -f mf.txt
    case $1 in
      --manifest) run 1 "$FW" --manifest "$WORK/$2" "$WORK/mf.txt" ;;
      --check) run 1 "$FW" --check "$WORK/listed.txt" "$WORK/$2" ;;
    esac
  }
  while read -r command out link leads; do
    case_name="fw_run $command of $out, nobody's link $link to root's private $leads"
    refused_listing $command $out
    in="$(dirname "$WORK/$link")"
    # (Root's own folder: its remedy too.)
    remedy=""
    [ "$(stat -c %u "$in")" != 0 ] || remedy=", or make $in private \\(chmod go-w $in\\)"
    expect_grep run.txt "^fw_run: $WORK/$link: is a symbolic link of another user's, nobody \\(uid $NOBODY\\), in $in, a folder other users may write into: a run does not follow it \\(any of them may have put it there\\); give the path it leads to instead \\($WORK/$leads\\)$remedy$"
    grep -q "differs\|match" run.txt && fail "the files were compared: $(grep 'differs\|match' run.txt | head -2)"
    [ ! -e mf.txt ] || fail "a manifest was written: $(cat mf.txt)"
  done <<EOF
--manifest mf/fw    mf/fw/leak rootsec/secret
--check    mf/fw    mf/fw/leak rootsec/secret
--manifest t/fwlink t/fwlink   rootsec
--check    t/fwlink t/fwlink   rootsec
EOF

  # Nobody's tree 18,000 folders deep in root's output folder dp/fw
  # (0777), more than any run writes: fw_run --manifest and --check walk
  # no more than a run's depth of it, refused naming the folder below 64
  # levels and what to do; no manifest written.
  mkdir -p -m 777 dp/fw
  member $NOBODY bash -c 'cd -P "$1" && chunk="$(printf "a/%.0s" $(seq 2000))" &&
    for _ in $(seq 9); do mkdir -p "$chunk" && cd -P "$chunk" || exit 1; done' _ dp/fw ||
    fail "nobody's deep tree not made"
  for command in --manifest --check; do
    case_name="fw_run $command of a folder holding nobody's tree 18,000 folders deep"
    refused_listing $command dp/fw
    expect_grep run.txt "^fw_run: $WORK/dp/fw/a(/a){64}: a folder more than 64 levels below the output folder, deeper than any output of a run\. Move it out of $WORK/dp/fw, then run again\.$"
    [ ! -e mf.txt ] || fail "a manifest was written"
  done

  # Root's record in its output folder kp/fw (0777) lists a file of
  # nobody's and one of root's changed since, both named with a terminal's
  # commands, a carriage return, a reversing mark and a byte that is no
  # UTF-8: the run keeps them and names them written out.
  case_name="the files a run keeps, named by what their names hold"
  run 0 "$FW" "${VL4[@]}" $WORK/kp/fw
  chmod 777 kp/fw
  theirs="$(printf 'their\033[2J\r\342\200\256\377s')"
  mine="$(printf 'mine\033[2J\r\342\200\256\377s')"
  member $NOBODY bash -c 'echo x >"$1"' _ "kp/fw/$theirs"
  echo x >"kp/fw/$mine"
  # (Listed as a run wrote them: nobody's as it is, root's as an empty file.)
  printf '%s 2 %s\n%s 0 %s\n' "$(sha256sum <"kp/fw/$theirs" | cut -c1-64)" "$theirs" \
    "$(sha256sum </dev/null | cut -c1-64)" "$mine" >>kp/fw/.fw_run.outputs
  run 0 "$FW" "${VL5[@]}" $WORK/kp/fw
  grep -q -F -x "Kept $WORK/kp/fw/their\\x1b[2J\\x0d\\u202e\\xffs: it belongs to another user, so it is not removed" run.txt ||
    fail "nobody's file not named written out: $(grep -a '^Kept' run.txt | od -c | head -5)"
  grep -q -F -x "Kept $WORK/kp/fw/mine\\x1b[2J\\x0d\\u202e\\xffs: it changed since the run that wrote it, so it is not removed" run.txt ||
    fail "root's changed file not named written out: $(grep -a '^Kept' run.txt | od -c | head -5)"
  grep -q -a $'[\033\r\377]' run.txt && fail "a name's raw bytes reached the terminal"
  [ -f "kp/fw/$theirs" ] && [ -f "kp/fw/$mine" ] || fail "a kept file is gone"
fi

if [ "$PART" = records ]; then
  umask 022
  run 0 "$ASM" "${A[@]}" --out refA/x.sof
  run 0 "$FW" "${VL4[@]}" refVL4
  run 0 "$FW" "${VL5[@]}" refVL5

  # (a) A second name of an output: each case, the victim, the writer,
  # the file, the mode and group its user gives it, how it gets its
  # second name (ln beside it; cp -al of the folder), the mode of the
  # output folder (755, the user's own, which only the user writes into;
  # 2775, of group 4242, where nobody may have made the second name), and
  # the mode and group of the next run's file under umask 022. In the
  # user's own folder the second name is the user's doing: the file keeps
  # its mode and group. In the group's, (0666 & ~022) & the old mode, with
  # the group a new file gets (4242, the folder's), and where that is not
  # the old group, group bits ANDed with the old other bits. The second
  # name keeps the old file as it was.
  while read -r n user writer file mode group how folder_mode want_mode want_group; do
    case_name="$writer of uid $user: $file of mode $mode and group $group with a second name ($how), in a folder of mode $folder_mode"
    user_command $user
    # In a folder of the user's own, which holds the backup too.
    mkdir -m 755 two$n && chown $user:$user two$n
    dir=two$n/out
    "${user_command[@]}" mkdir $dir && "${user_command[@]}" chgrp $GROUP $dir && "${user_command[@]}" chmod $folder_mode $dir
    case $writer in
      asm) first=("$ASM" "${A[@]}" --out $dir/x.sof) second=("$ASM" "${B[@]}" --out $dir/x.sof) ;;
      fw) first=("$FW" "${VL4[@]}" $dir) second=("$FW" "${VL5[@]}" $dir) ;;
    esac
    run 0 "${user_command[@]}" "${first[@]}"
    chgrp $group $dir/$file && chmod $mode $dir/$file
    case $how in
      ln) second_name=$dir/$file.bak && "${user_command[@]}" ln $dir/$file $second_name ;;
      cp-al) second_name=$dir.bak/$file && "${user_command[@]}" cp -al $dir $dir.bak ;;
    esac
    [ "$(stat -c %h $dir/$file)" = 2 ] || fail "$file has not two names: $(ls -l $dir/$file)"
    before="$(stat -c '%i %#a %g' $dir/$file) $(sha256sum <$dir/$file)"
    run 0 "${user_command[@]}" "${second[@]}"
    [ "$(stat -c %i $dir/$file)" != "${before%% *}" ] || fail "$file was not replaced"
    got="$(stat -c '%#a %g' $dir/$file)"
    [ "$got" = "$want_mode $want_group" ] || fail "the new $file has mode and group $got, not $want_mode $want_group"
    [ "$(stat -c '%i %#a %g' $second_name) $(sha256sum <$second_name)" = "$before" ] || fail "$second_name changed"
  done <<EOF
    1 0      asm x.sof   0600 0       ln    755  0600 0
    2 0      asm x.sof   0600 0       cp-al 755  0600 0
    3 0      fw  top.bin 0600 0       ln    755  0600 0
    4 0      fw  top.bin 0600 0       cp-al 755  0600 0
    5 0      asm x.sof   0640 $GROUP  ln    755  0640 $GROUP
    6 0      asm x.sof   0664 0       ln    755  0664 0
    7 0      asm x.sof   0600 0       ln    2775 0600 $GROUP
    8 0      asm x.sof   0604 0       ln    2775 0604 $GROUP
    9 0      asm x.sof   0664 $GROUP  ln    2775 0644 $GROUP
   10 $OTHER asm x.sof   0600 $OTHER  ln    2775 0600 $GROUP
   11 $OTHER fw  top.bin 0600 $OTHER  cp-al 2775 0600 $GROUP
   12 $OTHER asm x.sof   0640 $GROUP  cp-al 2775 0640 $GROUP
   13 $OTHER asm x.sof   0664 $OTHER  cp-al 755  0664 $OTHER
EOF

  # vl4_warned <warning>: the run's warning of $dir's record is that one
  # alone, and $dir holds vl4's outputs.
  vl4_warned() {
    expect_lines run.txt "^Warning: $dir/.fw_run.outputs" "$1"
    for file in $(cd refVL4 && find . -type f ! -name .fw_run.outputs); do
      cmp -s refVL4/$file $dir/$file || fail "$file is not vl4's"
    done
  }

  # (b) Nobody's record in an output folder of root's (of group 4242),
  # naming the victim's notes there as an output of nobody's last run. In
  # a sticky folder the victim's run writes its outputs, takes nothing from
  # it (the notes stay), writes no record there and says so; in one that
  # is not sticky it takes what nobody could remove anyway, which the notes
  # are not for all the system tells (nobody is in group 4242 only by its
  # process's groups): they stay, named, and the victim's record replaces
  # nobody's. Each case: the victim, the folder's mode, and what the run
  # does.
  while read -r user mode outcome; do
    case_name="fw_run of uid $user: nobody's record in a folder of mode $mode"
    user_command $user
    dir=$WORK/nobodys$user-$mode
    group_folder $dir $mode
    "${user_command[@]}" bash -c 'echo "the victim'\''s notes" >"$1/notes.txt"' _ $dir
    member $NOBODY bash -c 'printf "# fw_run outputs 2\n%s %s notes.txt\n" "$(sha256sum <"$1/notes.txt" | cut -d" " -f1)" \
      "$(stat -c %s "$1/notes.txt")" >"$1/.fw_run.outputs"' _ $dir
    record="$(stat -c '%i %u %#a %s' $dir/.fw_run.outputs) $(sha256sum <$dir/.fw_run.outputs)"
    if [ $outcome = written ]; then
      run 0 "${user_command[@]}" "$FW" "${VL4[@]}" $dir
      vl4_warned "Warning: $dir/.fw_run.outputs belongs to another user, nobody (uid $NOBODY), in a sticky folder: this run takes nothing from it and writes no record of its own there"
      [ "$(stat -c '%i %u %#a %s' $dir/.fw_run.outputs) $(sha256sum <$dir/.fw_run.outputs)" = "$record" ] ||
        fail "nobody's record changed: $(ls -l $dir/.fw_run.outputs)"
    else
      run 0 "${user_command[@]}" "$FW" "${VL4[@]}" $dir
      expect_lines run.txt "^Warning: $dir/.fw_run.outputs" \
        "Warning: $dir/.fw_run.outputs is no record this user's runs wrote (it belongs to another user, nobody (uid $NOBODY)): this run removes none of the files it lists, and these stay (remove those you do not want): $dir/notes.txt"
      [ "$(stat -c %u $dir/.fw_run.outputs)" = $user ] || fail "nobody's record was not replaced by the run's"
    fi
    [ "$(cat $dir/notes.txt 2>&1)" = "the victim's notes" ] || fail "the notes are gone or changed"
    [ -z "$(find $dir -user $user -name '.*' ! -name .fw_run.outputs)" ] ||
      fail "hidden files of uid $user's there: $(find $dir -user $user -name '.*')"
  done <<EOF
    0      1777 written
    $OTHER 1777 written
    $OTHER 3775 written
    $OTHER 2775 taken
EOF

  # Nobody's record in a sticky folder, under a lease of nobody's that
  # refuses every open of it: the victim's run never opens it, and writes
  # its outputs as beside any record of another user's there.
  case_name="fw_run of uid $OTHER: nobody's record under nobody's lease, in a sticky folder"
  user_command $OTHER
  dir=$WORK/leased
  group_folder $dir 3775
  member $NOBODY bash -c 'echo "# fw_run outputs 2" >"$1/.fw_run.outputs"' _ $dir
  # (F_SETLEASE is 1024 on Linux, F_WRLCK 1.)
  # (exec: the lease holder is the process killed below, not a shell
  # around it that would leave it sleeping.)
  (exec setpriv --reuid=$NOBODY --regid=$NOBODY --groups=$GROUP perl -e '$| = 1; open(my $f, "<", $ARGV[0])
    or die "$ARGV[0]: $!\n"; fcntl($f, 1024, 1) or die "no lease: $!\n"; print "held\n"; sleep 120' \
    $dir/.fw_run.outputs) >lease.txt 2>&1 &
  leaser=$!
  for i in $(seq 100); do grep -q held lease.txt && break; sleep 0.05; done
  grep -q held lease.txt || fail "nobody holds no lease: $(cat lease.txt)"
  run 0 "${user_command[@]}" "$FW" "${VL4[@]}" $dir
  expect_grep run.txt "^Warning: $dir/\.fw_run\.outputs belongs to another user, nobody \(uid $NOBODY\), in a sticky folder"
  kill $leaser 2>/dev/null
  wait $leaser 2>/dev/null

  # (c) The victim's record that others may write (left group-writable by
  # a build under umask 002, or by a chmod) or that has a second name,
  # after vl5: vl4's run takes nothing from it, names the files that stay,
  # and writes a record of its own that, under umask 002, the next run
  # takes: vl5 then vl4 leaves vl4's files alone.
  while read -r n user how; do
    case_name="fw_run of uid $user: its record after vl5 $how"
    user_command $user
    dir=$WORK/rec$n
    group_folder $dir 2775
    run 0 "${user_command[@]}" "$FW" "${VL5[@]}" $dir
    case $how in
      g+w) "${user_command[@]}" chmod g+w $dir/.fw_run.outputs ;;
      ln) "${user_command[@]}" ln $dir/.fw_run.outputs $dir.record ;;
    esac
    # The files vl5 wrote that vl4 does not, in the folders vl5 made (of
    # the group, but only their user writes into them): they stay. Those
    # directly in the output folder, which the group may write into (and
    # so remove them anyway), go.
    stay="$(comm -23 <(cd refVL5 && find . -type f ! -name .fw_run.outputs | sed 's|^\./||' | sort) \
      <(cd refVL4 && find . -type f | sed 's|^\./||' | sort) | grep /)"
    gone="$(comm -23 <(cd refVL5 && find . -maxdepth 1 -type f ! -name .fw_run.outputs | sed 's|^\./||' | sort) \
      <(cd refVL4 && find . -type f | sed 's|^\./||' | sort))"
    run 0 "${user_command[@]}" bash -c 'umask 002 && exec "$@"' _ "$FW" "${VL4[@]}" $dir
    # The warning says that the run removed those.
    prefix="Warning: $dir/.fw_run.outputs is no record this user's runs wrote (others may write it, or it has another name): this run removes only the files it lists that whoever may have written it could remove anyway, and these stay (remove those you do not want): "
    warning="$(grep -F -- "$prefix" run.txt)"
    if [ "$(grep -c -F -- "$prefix" run.txt)" != 1 ]; then
      fail "not one warning \"$prefix...\": $(grep '^Warning' run.txt)"
    else
      # (Named in the output folder, as the user named it.)
      named="$(echo "${warning#"$prefix"}" | sed 's/, /\n/g' | sed "s|^$dir/||" | sort)"
      [ -z "$(comm -23 <(echo "$stay") <(echo "$named"))" ] || fail "the warning does not name $(comm -23 <(echo "$stay") <(echo "$named") | head -3 | tr '\n' ' ')..."
    fi
    for file in $stay; do
      [ -f $dir/$file ] || fail "$file was removed"
    done
    for file in $gone; do
      [ ! -e $dir/$file ] || fail "$file was not removed"
    done
    [ "$(stat -c %a $dir/.fw_run.outputs)" = 644 ] || fail "the run's record has mode $(stat -c %a $dir/.fw_run.outputs), not 644 under umask 002"
    for data in vl5 vl4; do
      case $data in
        vl5) data_set=("${VL5[@]}") ;;
        vl4) data_set=("${VL4[@]}") ;;
      esac
      run 0 "${user_command[@]}" bash -c 'umask 002 && exec "$@"' _ "$FW" "${data_set[@]}" $dir
      grep -q '^Warning' run.txt && fail "a warning in the run of $data under umask 002: $(grep '^Warning' run.txt)"
    done
    # (The record may differ: vl4 found frames/ there, which vl5 made. The
    # folders the first vl5 made in its own folders stay, empty: the record
    # that named them was not taken there.)
    [ "$(cd $dir && find . ! -type d | sort)" = "$(cd refVL4 && find . ! -type d | sort)" ] || fail "the files of $dir are not those of refVL4: $(cd $dir && find . ! -type d | sort | head -5 | tr '\n' ' ')..."
    for file in $(cd refVL4 && find . -type f ! -name .fw_run.outputs); do
      cmp -s refVL4/$file $dir/$file || fail "$file is not vl4's"
    done
  done <<EOF
    1 0      g+w
    2 $OTHER g+w
    3 0      ln
EOF

  # (d) Nobody's run, held after its journal (its lock file in the
  # folder), in a folder of group 4242 where nobody writes its outputs: the
  # victim's run into that folder is refused, told to wait for nobody's run
  # (its process number named: once it has ended, the victim's run decides
  # its commit), not to remove the journal; then nobody's run goes on and
  # ends with its outputs whole.
  run 0 "$ASM" "${B[@]}" --out refB/x.sof
  at="$(after_journal 1 refA "$ASM" "${B[@]}" --out OUT/x.sof)"
  as_nobody=(setpriv --reuid=$NOBODY --regid=$NOBODY --groups=$GROUP)
  for user in 0 $OTHER; do
    case_name="asm2_run of uid $user beside nobody's journal of a run that still goes"
    user_command $user
    dir=$WORK/live$user
    group_folder $dir 2775
    run 0 "${as_nobody[@]}" "$ASM" "${A[@]}" --out $dir/x.sof
    stopped_then "$at" "${as_nobody[@]}" "$ASM" "${B[@]}" --out $dir/x.sof
    journal="$(compgen -G "$dir/.journal.~$held-*.journal")"
    if [ -z "$held" ] || [ -z "$journal" ] || ! compgen -G "$dir/.run.~$held-*.lock" >/dev/null; then
      fail "nobody's run does not stand still after its journal, its lock file there: $(hidden $dir)"
    else
      left="$(hidden $dir)"
      run 1 "${user_command[@]}" "$ASM" "${A[@]}" --out $dir/y.sof
      words="$journal: a commit journal, which belongs to another user, nobody (uid $NOBODY), whose run (process $held) may still be writing into $dir; once that run has ended, run again"
      grep -q -F -- "$words" run.txt || fail "not told: $words; but: $(grep -F "$journal" run.txt)"
      grep -q -F 'remove it' run.txt && fail "told to remove it: $(grep -F 'remove it' run.txt)"
      # Nobody's run holds the folder's lock, and has passed it to no one.
      expect_grep run.txt "^Warning: $dir is locked by a process that is no run of this user's, so this run writes there without the folder's lock"
      grep -q 'must not overlap' run.txt && fail "told that runs must not overlap: $(grep 'must not overlap' run.txt)"
      [ "$(hidden $dir)" = "$left" ] || fail "the refused run changed what nobody's run left: $(hidden $dir)"
      [ ! -e $dir/y.sof ] || fail "the refused run wrote y.sof"
    fi
    kill -CONT $held 2>/dev/null
    waited || fail "nobody's run: exit code $?: $(tail -2 held.txt)"
    asm_holds $dir refB
  done

  # (e) Nobody's record, in nobody's output folder of group 4242, naming a
  # file in a folder of nobody's that no one else may search: the
  # victim's run cannot look there, so it takes nothing there, names the
  # file among those that stay, and writes its outputs (a refusal would
  # ask for a search permission only nobody may give).
  case_name="fw_run of uid $OTHER: nobody's record naming a file in a folder only nobody may search"
  dir=$WORK/unsearched
  mkdir $dir && chown $NOBODY:$GROUP $dir && chmod 2775 $dir
  run 0 "${as_nobody[@]}" bash -c 'umask 002 && exec "$@"' _ "$FW" "${VL4[@]}" $dir
  member $NOBODY bash -c 'mkdir "$1/nob" && chmod 700 "$1/nob" && echo x >"$1/nob/x" &&
    printf "# fw_run outputs 1\nnob/x\n" >"$1/record.tmp" && mv -f "$1/record.tmp" "$1/.fw_run.outputs"' _ $dir
  user_command $OTHER
  run 0 "${user_command[@]}" "$FW" "${VL4[@]}" $dir
  vl4_warned "Warning: $dir/.fw_run.outputs is no record this user's runs wrote (it belongs to another user, nobody (uid $NOBODY)): this run removes none of the files it lists. These stay in folders of another user's, nobody (uid $NOBODY), that this user may not change: $dir/nob/x. That user may remove them (the files, then the folders), or make those folders group-writable (chmod g+wx $dir/nob) for you to remove them; or write the outputs into another folder"
  [ -f $dir/nob/x ] || fail "nobody's nob/x is gone"
  # The step offered to the user, followed: nobody opens the folder to the
  # group, the user removes the file.
  member $NOBODY chmod g+wx $dir/nob || fail "nobody could not open nob"
  "${user_command[@]}" rm $dir/nob/x || fail "the user could not remove nob/x"
fi

if [ "$PART" = trust ]; then
  # nobodys_record <folder> <path> <like>: nobody's record there (put over
  # the folder's), listing <path> with the digest and size of <like>.
  nobodys_record() {
    member $NOBODY bash -c 'printf "# fw_run outputs 2\n%s\n" "$2" >"$1/record.tmp" && mv -f "$1/record.tmp" "$1/.fw_run.outputs"' \
      _ "$1" "$(listed "$1" "$2" "$3")" || fail "nobody could not write its record"
  }
  # listed <folder> <path> <like>: a record's line for <path>, with the
  # digest and size of <like> (as a user who may read it finds them).
  listed() {
    echo "$(sha256sum <"$1/$3" | cut -d' ' -f1) $(stat -c %s "$1/$3") $2"
  }

  # (f) The victim's notes in `keep`, a folder of group 4242 that others
  # may change and the group may not (2757), or not even search (2707), in
  # the victim's own folder of group 4242; nobody's record names them. The
  # victim (uid 65533) runs in no group but its own; nobody, in group 4242
  # by its process, could not remove them: they stay, said, whoever runs.
  while read -r n user mode; do
    case_name="fw_run of uid $user: nobody's record naming its notes in a folder of mode $mode"
    user_command=()
    [ "$user" = 0 ] || user_command=(setpriv --reuid="$user" --regid="$user" --clear-groups)
    dir=$WORK/keep$n
    mkdir $dir && chown $user:$GROUP $dir && chmod 2775 $dir
    mkdir $dir/keep && chgrp $GROUP $dir/keep && chmod $mode $dir/keep
    echo "the notes" >$dir/keep/notes.txt && chown $user $dir/keep/notes.txt
    nobodys_record $dir keep/notes.txt keep/notes.txt
    run 0 "${user_command[@]}" "$FW" "${VL4[@]}" $dir
    [ "$(cat $dir/keep/notes.txt 2>&1)" = "the notes" ] || fail "the notes are gone or changed"
    grep '^Warning' run.txt | grep -q -F "$dir/keep/notes.txt" || fail "not said to stay: $(grep '^Warning' run.txt)"
  done <<ROWS
    1 $OTHER 2757
    2 0      2757
    3 $OTHER 2707
ROWS

  # (g) The victim's record, given its group's write (4242), and a line
  # nobody adds to it naming the victim's file in a folder of root's that
  # all may change but the group 4242, by its access list: the file stays.
  for user in 0 $OTHER; do
    case_name="fw_run of uid $user: nobody's line in its record, naming its file where an access list keeps nobody's group out"
    user_command $user
    dir=$WORK/listed$user
    group_folder $dir 2775
    mkdir -m 777 $dir/acl && chgrp 0 $dir/acl
    "$ACCESS_LIST" $dir/acl "u::rwx,g::rwx,g:$GROUP:r-x,m::rwx,o::rwx" || fail "no access list"
    echo "precious" >$dir/acl/precious.txt && chown $user $dir/acl/precious.txt
    run 0 "${user_command[@]}" "$FW" "${VL4[@]}" $dir
    "${user_command[@]}" chmod g+w $dir/.fw_run.outputs
    member $NOBODY bash -c 'echo "$2" >>"$1/.fw_run.outputs"' _ $dir "$(listed $dir acl/precious.txt acl/precious.txt)" ||
      fail "nobody could not add its line"
    run 0 "${user_command[@]}" "$FW" "${VL4[@]}" $dir
    [ "$(cat $dir/acl/precious.txt 2>&1)" = "precious" ] || fail "precious.txt is gone or changed"
    grep '^Warning' run.txt | grep -q -F "$dir/acl/precious.txt" || fail "not said to stay: $(grep '^Warning' run.txt)"
  done

  # (h) In a team folder (2775, group 4242) the victim keeps `priv` (2755)
  # holding x; nobody makes `open` (2777) holding a copy of x, and a
  # record listing open/x, then swaps the two folders (renameat2
  # RENAME_EXCHANGE): once, while the victim's run stands still writing
  # its record (after it compared open/x with the record), and again and
  # again while the victim runs ten times. The victim's x never goes: a
  # run whose folder changed under it fails, taken back.
  # swap_ready <folder> <uid>: $dir that team folder, the victim's priv/x
  # ($x: its inode) and nobody's open/x and record.
  swap_ready() {
    dir=$1
    group_folder $dir 2775
    user_command $2
    "${user_command[@]}" bash -c 'umask 002 && mkdir -m 2755 "$1/priv" && echo "the secret" >"$1/priv/x"' _ $dir
    x=$(stat -c %i $dir/priv/x)
    member $NOBODY bash -c 'mkdir -m 2777 "$1/open" && cp "$1/priv/x" "$1/open/x"' _ $dir || fail "nobody could not copy x"
    nobodys_record $dir open/x priv/x
  }
  # secret_kept: the victim's x is there, under either folder's name.
  secret_kept() {
    local found
    found="$(find $dir/priv $dir/open -inum $x 2>/dev/null | head -1)"
    [ -n "$found" ] && [ "$(cat "$found")" = "the secret" ] ||
      fail "the victim's x is gone: $(ls -li $dir/priv $dir/open 2>&1 | tr '\n' ' ')"
  }
  for user in $OTHER 0; do
    case_name="fw_run of uid $user: nobody swaps its folder with the victim's once, after the comparison"
    swap_ready $WORK/swap$user $user
    FWX_WRITE_PATHS=.fw_run.outputs stopped_then write:1 "${user_command[@]}" "$FW" "${VL4[@]}" $dir
    [ -n "$held" ] || fail "the run does not stand still writing its record: $(tail -2 held.txt)"
    member $NOBODY "$SWAP" $dir/open $dir/priv 0 || fail "nobody could not swap"
    kill -CONT $held 2>/dev/null
    waited
    code=$?
    [ $code = 1 ] || fail "exit code $code, not 1: $(tail -2 held.txt)"
    expect_grep held.txt "^fw_run: cannot move the previous $dir/open/x aside: it is no longer the file the run compared with the record"
    secret_kept

    case_name="fw_run of uid $user: nobody swaps its folder with the victim's again and again"
    swap_ready $WORK/loop$user $user
    setpriv --reuid=$NOBODY --regid=$NOBODY --groups=$GROUP "$SWAP" $dir/open $dir/priv 60 &
    swapper=$!
    for i in $(seq 10); do
      timeout 120 "${user_command[@]}" "$FW" "${VL4[@]}" $dir >run.txt 2>&1
      code=$?
      [ $code = 0 ] || [ $code = 1 ] || fail "exit code $code: $(tail -2 run.txt)"
    done
    kill -0 $swapper 2>/dev/null || fail "the swapping stopped before the runs"
    kill $swapper 2>/dev/null
    wait $swapper 2>/dev/null
    secret_kept
  done
fi

finish "nothing nobody did cost, hung or misled a run" run.txt held.txt
