#!/usr/bin/env bash
# Whose leftovers a run repairs, in folders shared with other users and on
# file systems without locks. A is asm2_run of varlo_pr, with the PR
# knobs; fw_run writes vl4. "nobody" is uid 65534, "other" uid 65533. In
# parts:
#   - users (as root, which can act as other users; skipped otherwise):
#     another user's journal, temporary file or staging folder is never
#     acted on. Where that user's commit could replace this user's files (a
#     folder any user may write into) the run is refused, naming it and its
#     owner; in a sticky folder, where it cannot, it is left alone. Either
#     way this user's files keep their bytes and owner, and
#     so does a file in another folder that another user's journal names;
#     a non-root user's run beside another user's journals in a sticky
#     folder neither repairs nor removes anything; another user's staging
#     folder that cannot be looked into is refused as one holding a commit
#     (the remedy, for a user who cannot remove it, is to rename it);
#     another user's fw_run record is left alone in a sticky folder, and
#     taken elsewhere for the files that user could remove anyway (root's
#     file in a folder anyone may write into goes);
#   - nolocks (the stop shim makes flock fail as on a file system that
#     takes no locks): the run says so once on standard error and refuses
#     to commit beside a journal or staging folder whose process may still
#     be writing (its number is a running process's), naming both; once
#     the number is an ended process's, it is repaired;
#   - links (as root; skipped otherwise): another user's link in a shared
#     sticky folder (as the SOF, as the dump of a failing run) is not
#     followed; a folder renamed and replaced by a link to root's private
#     folder while asm2_run writes (also when the run is then interrupted:
#     its stop removes its temporary files from the folder it took), or
#     during fw_run's commit, sends nothing there; a lock that another
#     user's process holds, or that outlived its holder, keeps no run out
#     and holds back no repair, and a run that writes without the folder's
#     lock beside it keeps this user's other runs out by its own;
#   - remedies: a commit over two folders, one of which a running process
#     holds, waits for it (the refusal says so, and the next run repairs);
#     fw_run's messages name files by their paths, never by a descriptor.
# Usage: owners_test.sh <asm2_run> <fw_run> <stop shim> <samples folder> <part>
source "$(dirname "$0")/runs_start.sh" "$@"
source "$(dirname "$0")/runs_common.sh"

ID=0123456789abcdef0123456789abcdef

# journal <file> <lines...>: a commit journal of files with the commit's
# id and the lines (fields apart by tabs), then its end.
journal() {
  local file="$1"
  shift
  { printf '# fenwyx commit journal 2 files\ncommit\t%s\n' "$ID"; printf '%s\n' "$@"; printf 'end\n'; } >"$file"
}
# kill_tree <pid>: the process and every process below it.
kill_tree() {
  local child
  for child in $(pgrep -P "$1"); do kill_tree "$child"; done
  kill "$1" 2>/dev/null
}
# owner_and_bytes <file>: "<uid> <bytes>".
owner_and_bytes() {
  echo "$(stat -c %u "$1") $(cat "$1")"
}

if [ "$PART" = users ]; then
  if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null || ! as $NOBODY true 2>/dev/null; then
    echo "skipped: the users part changes user, which takes root and setpriv"
    exit 77
  fi
  chmod 755 "$WORK"
  T=$'\t'

  case_name="asm2_run: another user's commit that names a sticky folder holding root's file"
  mkdir ux sh2 && chown $NOBODY:$NOBODY ux && chmod 1777 sh2
  echo "root's" >sh2/precious.txt
  as $NOBODY bash -c "
    $(declare -f journal); ID=$ID
    journal ux/.journal.~80-1.journal 'with${T}../sh2'
    echo \"nobody's\" >sh2/.precious.txt.~81-1.tmp
    journal sh2/.journal.~81-1.journal 'with${T}../ux' 'place${T}.precious.txt.~81-1.tmp${T}precious.txt${T}new${T}'
    touch -d 2030-01-01 ux/.journal.~80-1.journal sh2/.journal.~81-1.journal"
  run 1 "$ASM" "${A[@]}" --out ux/pr.sof
  expect_grep run.txt "the commit of a run of nobody \\(uid $NOBODY\\) that ended \\(process 80\\) cannot be finished: it spans $WORK/sh2 too, a sticky folder, where that user's commit changes no file of another's; the next run of nobody \\(uid $NOBODY\\) into $WORK/ux takes it on"
  [ "$(owner_and_bytes sh2/precious.txt)" = "0 root's" ] || fail "precious.txt is now $(owner_and_bytes sh2/precious.txt)"
  [ -e ux/.journal.~80-1.journal ] && [ -e sh2/.journal.~81-1.journal ] || fail "nobody's journals were removed"
  run 0 "$ASM" "${A[@]}" --out sh2/pr.sof
  [ "$(owner_and_bytes sh2/precious.txt)" = "0 root's" ] || fail "precious.txt is now $(owner_and_bytes sh2/precious.txt)"
  grep -q '^Repaired' run.txt && fail "a run repaired: $(grep '^Repaired' run.txt)"

  # shared_folder <folder> <victim uid> <attacker uid>: the victim's
  # notes.txt and keep.txt, and the attacker's journals that would put
  # their file over notes.txt and, undoing a commit, remove keep.txt.
  shared_folder() {
    local folder="$1" victim="$2" attacker="$3"
    mkdir -p "$folder" && chmod 1777 "$folder"
    as "$victim" bash -c "echo 'the notes' >$folder/notes.txt; echo 'keep me' >$folder/keep.txt"
    as "$attacker" bash -c "
      $(declare -f journal); ID=$ID
      echo 'their notes' >$folder/.notes.txt.~77-1.tmp
      journal $folder/.journal.~77-2.journal 'place${T}.notes.txt.~77-1.tmp${T}notes.txt${T}new${T}'
      journal $folder/.journal.~78-2.journal 'place${T}.keep.txt.~78-1.tmp${T}keep.txt${T}new${T}'
      echo 'undo${T}1' >>$folder/.journal.~78-2.journal
      touch -d 2030-01-01 $folder/.journal.~77-2.journal $folder/.journal.~78-2.journal"
  }
  # left_alone <folder> <victim uid>: the victim's files and the journals
  # as they were.
  left_alone() {
    [ "$(owner_and_bytes "$1/notes.txt")" = "$2 the notes" ] || fail "notes.txt is now $(owner_and_bytes "$1/notes.txt")"
    [ "$(owner_and_bytes "$1/keep.txt")" = "$2 keep me" ] || fail "keep.txt is now $(owner_and_bytes "$1/keep.txt" 2>&1)"
    [ -e "$1/.journal.~77-2.journal" ] && [ -e "$1/.journal.~78-2.journal" ] || fail "the journals were removed"
    grep -q '^Repaired' run.txt && fail "the run repaired: $(grep '^Repaired' run.txt)"
  }
  case_name="asm2_run as root in a sticky folder beside nobody's journals"
  shared_folder st1 0 $NOBODY
  run 0 "$ASM" "${A[@]}" --out st1/pr.sof
  left_alone st1 0
  run 0 "$ASM" "${A[@]}" --out st1/pr.sof
  left_alone st1 0

  case_name="asm2_run as nobody in a sticky folder beside another user's journals"
  shared_folder st2 $NOBODY $OTHER
  (cd st2 && as $NOBODY timeout 120 "$ASM" "${A[@]}" --out pr.sof >../run.txt 2>&1) || fail "exit code $?: $(tail -3 run.txt)"
  left_alone st2 $NOBODY
  [ "$(stat -c %u st2/pr.sof)" = $NOBODY ] || fail "no SOF of nobody's"

  # Nobody's record naming root's file: never taken for a file that is not
  # nobody's (each run's record lists its own outputs), though a run of
  # nobody's could remove it anyway: said, and root's record in its place;
  # left alone in a sticky folder, where root's run takes nothing from it
  # and writes no record beside it (refusing would let nobody keep every
  # run out of a shared folder).
  for mode in 777 1777; do
    case_name="fw_run: nobody's record naming root's file, in a folder of mode $mode"
    mkdir -m $mode st3-$mode
    echo "root's notes" >st3-$mode/notes.txt
    sum="$(sha256sum st3-$mode/notes.txt | cut -d' ' -f1)"
    as $NOBODY bash -c "printf '# fw_run outputs 2\n%s %s notes.txt\n' $sum $(stat -c %s st3-$mode/notes.txt) >st3-$mode/.fw_run.outputs"
    record="$(owner_and_bytes st3-$mode/.fw_run.outputs)"
    run 0 "$FW" "${VL4[@]}" st3-$mode
    [ -f st3-$mode/top.bin ] || fail "no outputs written"
    if [ $mode = 777 ]; then
      expect_lines run.txt "^Warning" "Warning: st3-$mode/.fw_run.outputs is no record this user's runs wrote (it belongs to another user, nobody (uid $NOBODY)): this run removes none of the files it lists, and these stay (remove those you do not want): st3-$mode/notes.txt"
      [ "$(owner_and_bytes st3-$mode/notes.txt)" = "0 root's notes" ] || fail "notes.txt is now $(owner_and_bytes st3-$mode/notes.txt 2>&1)"
      [ "$(stat -c %u st3-$mode/.fw_run.outputs)" = 0 ] || fail "nobody's record was not replaced by root's"
    else
      expect_grep run.txt "^Warning: st3-$mode/\\.fw_run\\.outputs belongs to another user, nobody \\(uid $NOBODY\\), in a sticky folder: this run takes nothing from it and writes no record of its own there$"
      [ "$(owner_and_bytes st3-$mode/.fw_run.outputs)" = "$record" ] || fail "nobody's record was changed"
      [ "$(owner_and_bytes st3-$mode/notes.txt)" = "0 root's notes" ] || fail "notes.txt is now $(owner_and_bytes st3-$mode/notes.txt 2>&1)"
    fi
  done

  # Nobody's staging folder holding a commit that removes root's file (a
  # step fw_run never writes): refused where nobody could remove root's
  # files, left alone in a sticky folder.
  for mode in 777 1777; do
    case_name="fw_run: nobody's staging folder in a folder of mode $mode"
    mkdir -m $mode fw$mode
    echo "mine" >fw$mode/mine.txt
    stage=.fw_run.stage.90-abcdef
    as $NOBODY bash -c "mkdir fw$mode/$stage && printf '# fenwyx commit journal 2 folder\nunlink\tmine.txt\nrmtree\t$stage\nend\n' >fw$mode/$stage/.fw_run.journal"
    if [ $mode = 777 ]; then
      run 1 "$FW" "${VL4[@]}" fw$mode
      expect_grep run.txt "^fw_run: fw$mode/$stage: a staging folder holding a commit journal, which belongs to another user, nobody \\(uid $NOBODY\\)"
    else
      run 0 "$FW" "${VL4[@]}" fw$mode
      grep -q '^Repaired' run.txt && fail "the run repaired: $(grep '^Repaired' run.txt)"
    fi
    [ "$(cat fw$mode/mine.txt 2>&1)" = mine ] || fail "mine.txt is gone or changed"
    [ -f fw$mode/$stage/.fw_run.journal ] || fail "nobody's staging folder is gone"
  done

  # As a user other than root, who cannot remove what nobody's folder
  # holds: one that cannot be looked into is refused as one that shows its
  # commit; with no lock file of nobody's run beside it, it is none that
  # run left (nobody's runs leave it alone too): nobody is to remove it, or
  # the run can be made into another folder.
  case_name="fw_run as another user: nobody's staging folder that cannot be looked into"
  mkdir -m 777 fwo
  as $NOBODY bash -c "mkdir -m 700 fwo/$stage && printf '# fenwyx commit journal 2 folder\nrmtree\t$stage\nend\n' >fwo/$stage/.fw_run.journal"
  (as $OTHER timeout 120 "$FW" "${VL4[@]}" fwo >run.txt 2>&1)
  code=$?
  [ $code -eq 1 ] || fail "exit code $code, not 1"
  expect_grep run.txt "^fw_run: fwo/$stage: a staging folder that may hold a commit journal \(it cannot be looked into\), which belongs to another user, nobody \(uid $NOBODY\); a run acts only on what its own user's runs left: no lock file of a run of that user's lies beside it in fwo, .* Ask nobody \(uid $NOBODY\) to remove it \(rm -r fwo/$stage\) once its files are as wanted, or write into another folder\.$"
  # Followed: other's run writes into another folder.
  mkdir -m 777 fwo2
  (as $OTHER timeout 120 "$FW" "${VL4[@]}" fwo2 >run.txt 2>&1) || fail "after the remedy: exit code $?: $(tail -2 run.txt)"
fi

if [ "$PART" = links ]; then
  if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null || ! as $NOBODY true 2>/dev/null; then
    echo "skipped: the links part changes user, which takes root and setpriv"
    exit 77
  fi
  chmod 755 "$WORK"
  mkdir -m 700 rootonly
  echo "root's" >rootonly/important.conf

  case_name="asm2_run: nobody's link in a shared sticky folder, as the SOF and as the dump of a failing run"
  mkdir -m 1777 shared
  as $NOBODY ln -s "$WORK/rootonly/important.conf" shared/z.sof
  run 1 "$ASM" "${A[@]}" --out shared/z.sof
  expect_grep run.txt "$WORK/shared/z\.sof: is a symbolic link of another user's, nobody \(uid $NOBODY\), in $WORK/shared, a folder other users may write into: a run does not follow it"
  run 0 "$ASM" "${A[@]}" --out base/x.sof
  as $NOBODY ln -s "$WORK/rootonly/important.conf" shared/x.asm_debug_regions.log
  run 1 "$ASM" "${B[@]}" --base-revision base/x.sof --recompiled top.u1 --out shared/x.sof
  [ "$(cat rootonly/important.conf)" = "root's" ] || fail "important.conf now holds $(head -c 40 rootonly/important.conf)"

  case_name="asm2_run: its folder renamed and a link to root's folder put in its place while it writes"
  mkdir -m 777 gw
  run 0 "$ASM" "${A[@]}" --out gw/sub/x.sof
  cp -a gw/sub before
  stopped_then unlink:1 "$ASM" "${A[@]}" --out gw/sub/x.sof
  as $NOBODY bash -c "mv gw/sub gw/sub.moved && ln -s $WORK/rootonly gw/sub"
  kill -CONT "$held"
  wait $waiter || fail "the run: exit code $?: $(tail -2 held.txt)"
  [ "$(ls rootonly)" = important.conf ] || fail "the run wrote into rootonly: $(ls rootonly)"
  [ "$(cat rootonly/important.conf)" = "root's" ] || fail "important.conf changed"
  cmp -s gw/sub.moved/x.sof before/x.sof || fail "the run's SOF is not in the folder it took"

  case_name="asm2_run: its folder renamed and a link put in its place, then the run interrupted"
  as $NOBODY mkdir gw/evil
  stopped_then fsync:3 "$ASM" "${B[@]}" --out gw/sub.moved/x.sof
  as $NOBODY bash -c "mv gw/sub.moved gw/sub.again && ln -s evil gw/sub.moved"
  kill -INT "$held"
  kill -CONT "$held"
  wait $waiter
  [ $? -eq 130 ] || fail "the run was not stopped by SIGINT: $(tail -1 held.txt)"
  [ -z "$(ls -A gw/evil)" ] || fail "the stop went through the link: $(ls -A gw/evil)"
  [ -z "$(hidden gw/sub.again)" ] || fail "its temporary files stay: $(hidden gw/sub.again)"
  cmp -s gw/sub.again/x.sof before/x.sof || fail "the previous SOF did not stay"

  case_name="fw_run: a folder of its output folder replaced by a link to root's folder during its commit"
  mkdir -m 777 fwgw
  run 0 "$FW" "${VL4[@]}" fwgw
  stopped_then rename:9 "$FW" "${BRENIC3[@]}" fwgw
  mkdir -m 700 fwroot
  echo "root's" >fwroot/important.conf
  as $NOBODY bash -c "mv fwgw/frames fwgw/frames.moved && ln -s $WORK/fwroot fwgw/frames"
  kill -CONT "$held"
  wait $waiter && fail "the run succeeded"
  grep -q -E "^fw_run: cannot move the output fwgw/frames/[A-Za-z0-9_]+\.bin into place: a folder on its way is no longer a folder but a symbolic link \(replaced while the run wrote\), which the commit does not follow; no output of the run was put in place$" held.txt || fail "not told: $(tail -1 held.txt)"
  [ "$(ls fwroot)" = important.conf ] || fail "the run wrote into fwroot: $(ls fwroot)"
  [ "$(cat fwroot/important.conf)" = "root's" ] || fail "important.conf changed"

  case_name="a lock that a process of another user holds keeps no run out"
  mkdir -m 755 locked
  as $NOBODY flock -o -x locked sleep 60 </dev/null >/dev/null 2>&1 &
  locker=$!
  for i in $(seq 50); do flock -x -n locked true 2>/dev/null || break; sleep 0.1; done
  run 0 "$ASM" "${A[@]}" --out locked/x.sof
  expect_grep run.txt "^Warning: $WORK/locked is locked by a process that is no run of this user's, so this run writes there without the folder's lock: this user's other runs are kept out all the same, but runs of other users into $WORK/locked are not$"
  kill_tree $locker
  wait $locker 2>/dev/null

  case_name="a run that writes without the folder's lock beside another user's keeps this user's other runs out"
  mkdir -m 1777 handed
  as $NOBODY flock -s -o handed sleep 60 </dev/null >/dev/null 2>&1 &
  locker=$!
  for i in $(seq 50); do flock -x -n handed true 2>/dev/null || break; sleep 0.1; done
  stopped_then rename:4 "$ASM" "${A[@]}" --out handed/pr.sof
  kill_tree $locker
  wait $locker 2>/dev/null
  run 1 "$ASM" "${B[@]}" --out handed/pr.sof
  expect_grep run.txt "another run is writing its outputs into $WORK/handed \(process $held, asm2_run, stopped: resume it with fg or kill -CONT $held, or end it with kill $held then kill -CONT $held, then run again\)$"
  kill -CONT "$held"
  wait $waiter || fail "the run without the lock: exit code $?: $(tail -2 held.txt)"
  run 0 "$ASM" "${B[@]}" --out handed/pr.sof
  grep -q '^Repaired' run.txt && fail "a run repaired: $(grep '^Repaired' run.txt)"

  case_name="another user's lock blocks no repair of a user who cannot see its descriptors"
  run 0 "$ASM" "${A[@]}" --out refA/pr.sof
  mkdir -m 1777 t1
  as $OTHER mkdir -m 755 t1/f
  as $OTHER "$ASM" "${A[@]}" --out t1/f/pr.sof >/dev/null 2>&1 || fail "the first run failed"
  killed "$(after_journal 6 refA "$ASM" "${B[@]}" --out OUT/pr.sof)" setpriv --reuid=$OTHER --regid=$OTHER --clear-groups "$ASM" "${B[@]}" --out t1/f/pr.sof
  as $NOBODY flock -s -o t1/f sleep 60 </dev/null >/dev/null 2>&1 &
  locker=$!
  for i in $(seq 50); do flock -x -n t1/f true 2>/dev/null || break; sleep 0.1; done
  (as $OTHER timeout 120 "$ASM" "${A[@]}" --out t1/f/pr.sof >run.txt 2>&1) || fail "exit code $?: $(tail -2 run.txt)"
  expect_grep run.txt "^Warning: $WORK/t1/f is locked by a process that is no run of this user's"
  expect_grep run.txt "^Repaired $WORK/t1/f: "
  kill_tree $locker
  wait $locker 2>/dev/null

  case_name="a lock whose holder has ended, passing it on to another user's process, keeps no run out nor holds back a repair"
  mkdir -m 755 passed
  as $NOBODY bash -c 'exec 9<passed; flock -x 9; exec sleep 60' </dev/null >/dev/null 2>&1 &
  locker=$!
  for i in $(seq 50); do flock -x -n passed true 2>/dev/null || break; sleep 0.1; done
  run 0 "$ASM" "${A[@]}" --out refA/pr.sof
  run 0 "$ASM" "${A[@]}" --out passed/pr.sof
  expect_grep run.txt "^Warning: $WORK/passed is locked by a process that is no run of this user's"
  killed "$(after_journal 6 refA "$ASM" "${B[@]}" --out OUT/pr.sof)" "$ASM" "${B[@]}" --out passed/pr.sof
  run 0 "$ASM" "${A[@]}" --out passed/pr.sof
  expect_grep run.txt "^Repaired $WORK/passed: "
  kill_tree $locker
  wait $locker 2>/dev/null
fi

if [ "$PART" = nolocks ]; then
  run 0 "$ASM" "${A[@]}" --out refA/pr.sof
  run 0 "$ASM" "${B[@]}" --out refB/pr.sof
  # unlocked <expected exit code> <program and arguments...>: a run on a
  # file system that takes no locks.
  unlocked() {
    local want="$1"
    shift
    FWX_NO_LOCKS=1 LD_PRELOAD="$SHIM" timeout 120 "$@" >run.txt 2>err.txt
    local code=$?
    [ $code -eq "$want" ] || fail "exit code $code, not $want: $(tail -3 run.txt err.txt)"
  }
  case_name="asm2_run: a journal of a running process's number, without locks"
  rm -rf out && cp -a refA out
  killed "$(after_journal 6 refA "$ASM" "${B[@]}" --out OUT/pr.sof)" "$ASM" "${B[@]}" --out out/pr.sof
  carry_pid out 1
  journal="$(cd out && ls -A | grep '^\.journal\..*\.journal$')"
  unlocked 1 "$ASM" "${A[@]}" --out out/pr.sof
  [ "$(grep -c '^Warning: .* lies on a file system that takes no locks' err.txt)" = 1 ] || fail "not told once: $(cat err.txt)"
  expect_grep err.txt "^Warning: $WORK/out lies on a file system that takes no locks, so no run into it is kept out while this one writes: runs into $WORK/out must not overlap$"
  expect_grep err.txt "$WORK/out/$journal: a commit journal of process 1, which still runs \\(or its number recurred\\): $WORK/out lies on a file system that takes no locks"
  [ -e "out/$journal" ] || fail "the journal is gone"
  case_name="asm2_run: the same journal once its process has ended, without locks"
  dead="$(bash -c 'echo $$')"
  carry_pid out "$dead"
  unlocked 0 "$ASM" "${A[@]}" --out out/pr.sof
  expect_grep run.txt "^Repaired $WORK/out: finished the commit of 8 files of a run that ended \\(process $dead\\)$"
  asm_holds out refA

  case_name="fw_run: a staging folder of a running process's number, without locks"
  run 0 "$FW" "${BRENIC3[@]}" ref_brenic3
  cp -a ref_brenic3 fw
  killed "$(after_journal 2 ref_brenic3 "$FW" "${VL4[@]}" OUT)" "$FW" "${VL4[@]}" fw
  carry_pid fw 1
  unlocked 1 "$FW" "${VL4[@]}" fw
  [ "$(grep -c '^Warning: .* lies on a file system that takes no locks' err.txt)" = 1 ] || fail "not told once: $(cat err.txt)"
  [ -n "$(ls -A fw | grep '^\.fw_run\.stage\.1-')" ] || fail "the staging folder is gone"
fi

if [ "$PART" = remedies ]; then
  case_name="asm2_run: a commit over two folders, one held by a running process"
  linked_pair_killed
  [ -n "$(hidden lb)" ] && [ -n "$(hidden la)" ] || fail "the killed run left no journals"
  # lb held as a run holds it (a lock file of its own there, locked, then
  # the folder's lock), without repairing it.
  bash -c 'umask 077; exec 8>lb/.run.~$$-0.lock; flock -x 8; exec 9<lb; flock -x 9; exec sleep 60' </dev/null >/dev/null 2>&1 &
  holder=$!
  for i in $(seq 50); do flock -x -n lb true 2>/dev/null || break; sleep 0.1; done
  run 1 "$ASM" "${A[@]}" --out la/pr.sof
  expect_grep run.txt "it spans $WORK/lb too, and another run is writing its outputs into $WORK/lb; wait until that run has ended, then run again: the commit is decided for all its folders at once"
  grep -q "remove " run.txt && fail "the refusal says to remove the journal: $(grep 'remove ' run.txt)"
  kill $holder
  wait $holder 2>/dev/null
  run 0 "$ASM" "${A[@]}" --out la/pr.sof
  expect_grep run.txt "^Repaired $WORK/la: "
  expect_grep run.txt "^Repaired $WORK/lb: "
  [ -z "$(hidden la)$(hidden lb)" ] || fail "left: $(hidden la) $(hidden lb)"

  case_name="fw_run: a write that fails names the file by its path in the output folder"
  run 0 "$FW" "${VL5[@]}" fwf
  FWX_FAIL=rename:1 LD_PRELOAD="$SHIM" timeout 120 "$FW" "${VL4[@]}" fwf >run.txt 2>&1
  code=$?
  [ $code -eq 1 ] || fail "exit code $code, not 1"
  expect_grep run.txt "^Debug \(FBGEN, 0\): $WORK/fwf/\.fw_run\.stage\.[0-9]+-[A-Za-z0-9]{6}/blocks\.txt: cannot be replaced \(Input/output error\)"
  grep -q /proc/self/fd run.txt && fail "a message names a descriptor: $(grep /proc/self/fd run.txt)"
fi

finish "every run took only what it may" run.txt
