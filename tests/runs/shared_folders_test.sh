#!/usr/bin/env bash
# Runs into folders that other users share, while those users do there
# what their rights let them: nothing they do may widen who reads an
# output, nor lead a run's writes, repairs or locks astray. A is asm2_run
# of varlo_pr with the PR knobs, B of varlo_pr_rev2; fw_run writes vl4,
# then vl5. "nobody" is uid 65534, "other" uid 65533; group 4242 is one
# they may be given. Each part runs as root, which can act as the other
# users (skipped otherwise). In parts:
#   - modes: a file that a run replaces keeps the mode and the group of the
#     file it replaces, in each writer (asm2_run's set, fw_run's folder
#     commit, the regions debug dump of a failed run): root keeps any
#     group, another user a group of its own; where the user is not in the
#     old file's group, the new file's group bits are the old group bits
#     and the old other bits both, so no one reads it who could not read
#     the old one. A new file in a folder of group 4242 (set-group-ID) gets
#     that group. Only a file of the user's own with one name gives them,
#     in any folder: nobody's file at an output's path (set-user-ID,
#     writable by all), or a second name of the user's notes that nobody
#     puts there, gives no more than both a new file's mode and its own,
#     and no group (0644 under umask 022 here); while a run writes, its
#     temporary file is writable by its user alone;
#   - race: nobody swaps root's output folder, in a folder of group 4242
#     that both may write into, with a link to root's private folder, again
#     and again, while root's runs go (asm2_run 200 times, fw_run for some
#     seconds): each run puts its outputs in the real folder or is refused,
#     naming the link, nothing in the private folder is written, replaced
#     or removed, and fw_run takes no record through the link. Nobody
#     swaps other's fw_run record with a copy of its own that names
#     other's notes: each run reads other's record (and keeps the notes)
#     or is refused for nobody's;
#   - locks: nobody takes an output folder's lock and passes it on to a
#     child: a run of root's (and of other's, in other's folder) killed
#     during its commit is repaired by the next run, which warns of the
#     lock and leaves one whole set. In pid namespaces: a run that stands
#     still after its journal is a live run (a run from outside is refused
#     and leaves its journal; so too beside nobody's passed-on lock), and
#     one killed as process 2 is repaired by process 2 of another. A file
#     that nobody gives a lock file's name and locks (other's readable
#     output renamed, a second name of root's file that all may write)
#     keeps no run out; nor do lock and temporary names that nobody made
#     beforehand for the next process numbers: a run still takes a lock of
#     its own and writes its outputs whole;
#   - fifos: nobody's pipe, socket or device at an output's path (the SOF,
#     the dump of a failing run, fw_run's manifest) in a folder of root's
#     that other users may write into is refused, naming it and what to do:
#     the pipe's reader gets nothing, and nothing lands in the working
#     folder. Root's own pipe, in any folder, and nobody's in a folder of
#     nobody's own (standing in one only root writes into) or in one of
#     root's that no one else may write into get the output. Nor is
#     nobody's link followed in a folder of nobody's own that nobody put at
#     the name of an output's folder, in a folder others may write into;
#   - repairs: in folders other users may write into, what a repair takes
#     as its user's leftovers: a folder of other's that nobody gives a
#     staging folder's name stays with what it holds, even with other's
#     private file moved in under a lock file's name, while one that a
#     killed fw_run left is removed; a record of fw_run's that is a second
#     name of a file nobody may write is none; nobody's file, or a second
#     name of other's, at the temporary name of a file that a killed commit
#     has put in place stops no repair and is not put in place; nor is
#     the commit of a journal moved in from another folder finished; a journal
#     that nobody may have written (a second name of a file of other's, or
#     one left writable by the group) is none: a run's own journal is its
#     user's alone, whatever the umask. A journal left alone keeps its
#     run's temporary files.
# Usage: shared_folders_test.sh <asm2_run> <fw_run> <stop shim> <samples folder> <part> <swap_names>
source "$(dirname "$0")/runs_start.sh" "$@"
source "$(dirname "$0")/runs_common.sh"
SWAP="${6-}"
case_name="the first runs"

needs_other_users
chmod 755 "$WORK"

# The processes started in the background (readers, lock holders, the
# swapper) end with the script, whatever ends it.
background=()
trap 'for pid in "${background[@]}"; do kill "$pid" 2>/dev/null; done; rm -rf "$WORK"' EXIT
# ended <pid>: the background process ended and waited for.
ended() {
  kill "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}

if [ "$PART" = modes ]; then
  run 0 "$ASM" "${A[@]}" --out base/x.sof
  # writes <writer> <folder> <first|second> [<user's command>...]: the
  # writer's first run into the folder, or its second, which replaces the
  # first one's files.
  writes() {
    local writer="$1" folder="$2" which="$3" want=0 args
    shift 3
    case $writer,$which in
      asm,first) args=("$ASM" "${A[@]}" --out "$folder/x.sof") ;;
      asm,second) args=("$ASM" "${B[@]}" --out "$folder/x.sof") ;;
      fw,first) args=("$FW" "${VL4[@]}" "$folder") ;;
      fw,second) args=("$FW" "${VL5[@]}" "$folder") ;;
      # A failed run that puts its regions debug dump in place.
      dump,*) args=("$ASM" "${B[@]}" --base-revision base/x.sof --recompiled top.u1 --out "$folder/x.sof") want=1 ;;
    esac
    run $want "$@" "${args[@]}"
    [ "$writer" != dump ] || expect_grep run.txt "^Regions debug dump: "
  }
  # The files as their users left them between the two runs: uid of the
  # user who runs, writer, file, group and mode given to it; then the
  # group and mode the second run's file must have ("-": any group).
  cases="
    0      asm   x.sof                    $GROUP   0640  $GROUP   0640
    0      asm   top.u1.pmsf              0        0600  0        0600
    0      fw    top.bin                  0        0600  0        0600
    0      fw    blocks.txt               $GROUP   0640  $GROUP   0640
    0      dump  x.asm_debug_regions.log  $GROUP   0600  $GROUP   0600
    $OTHER asm   x.sof                    $OTHER   0640  $OTHER   0640
    $OTHER asm   top.u1.pmsf              $NOBODY  0640  -        0600
    $OTHER asm   top.u2.cmsf              $NOBODY  0664  -        0644
    $OTHER fw    top.bin                  $OTHER   0600  $OTHER   0600
    $OTHER fw    blocks.txt               $NOBODY  0660  -        0600
    $OTHER dump  x.asm_debug_regions.log  $NOBODY  0640  -        0600"
  for user in 0 $OTHER; do
    # Root writes into folders of its own; other into folders of group
    # 4242 that only root and the group may enter (as a project folder).
    user_command=()
    mkdir u$user
    for writer in asm fw dump; do
      mkdir u$user/$writer
      if [ $user != 0 ]; then
        user_command=(setpriv --reuid=$user --regid=$user --groups=$GROUP)
        chgrp $GROUP u$user/$writer && chmod 2770 u$user/$writer
      fi
      case_name="uid $user: the first run of $writer"
      writes $writer u$user/$writer first "${user_command[@]}"
    done
    if [ $user != 0 ]; then
      case_name="uid $user: new files in a folder of group $GROUP"
      for file in asm/x.sof fw/top.bin fw/frames; do
        [ "$(stat -c %g u$user/$file)" = $GROUP ] || fail "u$user/$file has group $(stat -c %g u$user/$file), not $GROUP"
      done
    fi
    while read -r who writer file group mode want_group want_mode; do
      [ "$who" = $user ] || continue
      chgrp "$group" u$user/$writer/$file && chmod "$mode" u$user/$writer/$file
    done <<<"$cases"
    for writer in asm fw dump; do
      case_name="uid $user: the second run of $writer"
      writes $writer u$user/$writer second "${user_command[@]}"
    done
    while read -r who writer file group mode want_group want_mode; do
      [ "$who" = $user ] || continue
      case_name="uid $user, $writer: $file of group $group and mode $mode, replaced"
      got="$(stat -c '%g %#a' u$user/$writer/$file)"
      [ "$(stat -c %u u$user/$writer/$file)" = $user ] || fail "the new $file belongs to uid $(stat -c %u u$user/$writer/$file)"
      [ "${got#* }" = "$want_mode" ] || fail "the new $file has mode ${got#* }, not $want_mode"
      [ "$want_group" = - ] || [ "${got% *}" = "$want_group" ] || fail "the new $file has group ${got% *}, not $want_group"
    done <<<"$cases"
  done

  case_name="uid 0 under umask 077, asm: x.sof of mode 0644, replaced in a folder of other's that only other writes into"
  # Root's own file keeps the mode root gave it, in any folder (as a file
  # rewritten in place would), whatever the umask.
  mkdir -m 755 uo && chown $OTHER uo
  writes asm uo first bash -c 'umask 077 && exec "$@"' _
  chmod 0644 uo/x.sof
  writes asm uo second bash -c 'umask 077 && exec "$@"' _
  [ "$(stat -c '%u %g %#a' uo/x.sof)" = "0 0 0644" ] || fail "the new x.sof has owner, group and mode $(stat -c '%u %g %#a' uo/x.sof)"

  # What nobody puts at an output's path gives the run's file no more than
  # a new file gets: nobody's own file, or a second name of a file of the
  # user's that nobody may write (the user's notes, elsewhere). Each case:
  # its number, the user who runs, the mode of the folder (of group 4242;
  # where the user is other, other wrote its outputs there first), the
  # writer, the file that nobody puts there, its mode (under umask 0, each
  # wider than a new file's) and whose it is. The run's file is the
  # user's, 0644 under umask 022; the notes stay as they were.
  umask 022
  while read -r n user folder_mode writer file mode whose; do
    case_name="uid $user, $writer: $whose $file of mode $mode, replaced in a folder of mode $folder_mode"
    dir=planted$n
    user_command=()
    [ $user = 0 ] || user_command=(setpriv --reuid=$user --regid=$user --groups=$GROUP)
    mkdir $dir && chgrp $GROUP $dir && chmod $folder_mode $dir
    [ $user = 0 ] || writes $writer $dir first "${user_command[@]}"
    if [ "$whose" = nobody\'s ]; then
      member $NOBODY bash -c 'umask 0; rm -f "$1" && echo "nobody'\''s" >"$1" && chmod "$2" "$1"' _ $dir/$file $mode
      owner=$NOBODY
    else
      mkdir notes$n && chown $user notes$n
      "${user_command[@]}" bash -c 'umask 0; echo "the user'\''s notes" >"$1" && chmod "$2" "$1"' _ notes$n/notes.txt $mode
      member $NOBODY bash -c 'rm -f "$2" && ln "$1" "$2"' _ notes$n/notes.txt $dir/$file
      owner=$user
    fi
    [ "$(stat -c '%u %#a' $dir/$file)" = "$owner $mode" ] || fail "nobody's file is not there: $(ls -l $dir/$file 2>&1)"
    writes $writer $dir first "${user_command[@]}"
    [ "$(stat -c '%u %#a' $dir/$file)" = "$user 0644" ] || fail "the new $file has owner and mode $(stat -c '%u %#a' $dir/$file), not $user 0644"
    [ "$whose" = nobody\'s ] || [ "$(stat -c '%#a %h' notes$n/notes.txt) $(cat notes$n/notes.txt)" = "$mode 1 the user's notes" ] ||
      fail "the notes are now: $(stat -c '%#a %h' notes$n/notes.txt) $(cat notes$n/notes.txt)"
    # Nor does the run leave nobody's file behind under a name of its own.
    [ -z "$(hidden $dir)" ] || fail "left in $dir: $(hidden $dir)"
  done <<EOF
    1 0      1777 asm x.sof   06777 nobody's
    2 $OTHER 2775 fw  top.bin 0666  nobody's
    3 $OTHER 2775 asm x.sof   0666  the-user's
EOF

  case_name="uid 0, asm: its own x.sof of mode 0666, while the next run writes"
  chmod 666 planted1/x.sof
  stopped_then fsync:1 "$ASM" "${A[@]}" --out planted1/x.sof
  temp="$(compgen -G "planted1/.x.sof.~$held-*.tmp")"
  if [ -z "$temp" ]; then
    fail "no temporary file of the stopped run: $(hidden planted1)"
  else
    mode="$(stat -c %a "$temp")"
    (((8#$mode & 8#022) == 0)) || fail "$temp has mode $mode: others may write into it"
  fi
  kill -CONT "$held"
  wait $waiter || fail "the run that stood still: exit code $?: $(tail -2 held.txt)"
  # (Its own file's mode is kept, in a folder others may write into too.)
  [ "$(stat -c %#a planted1/x.sof)" = 0666 ] || fail "the new x.sof has mode $(stat -c %#a planted1/x.sof), not 0666"
fi

if [ "$PART" = race ]; then
  run 0 "$ASM" "${A[@]}" --out refA/x.sof
  # Root's private folder, and P, a folder of group 4242 that nobody may
  # write into, holding root's output folder (A's outputs in it already)
  # and nobody's link to the private folder.
  mkdir -m 700 priv
  echo "root's own SOF" >priv/x.sof
  mkdir P && chgrp $GROUP P && chmod 2775 P
  cp -a refA P/out
  member $NOBODY ln -s "$WORK/priv" P/lnk
  # priv: its entries (itself too) with inode, size and time, and their
  # bytes.
  private() {
    (cd priv && find . -printf '%p %i %s %T@\n' | sort && find . -type f -exec sha256sum {} + | sort)
  }
  # racing <runs> <seconds> <program and arguments...>: the program run
  # again and again (<runs> times, or until <seconds> have passed) while
  # nobody swaps P/out and P/lnk; each run puts its outputs in place (exit
  # 0) or is refused, naming the link (exit 1), and priv stays as it was
  # (the runs stop at the first change). $real is then the real output
  # folder; of the $tries runs, $written put their outputs in place.
  racing() {
    local runs="$1" seconds="$2" before code swapper end refused=0 others=0 other=""
    shift 2
    before="$(private)"
    # (setpriv itself in the background, so that $! is the swapper)
    setpriv --reuid=$NOBODY --regid=$NOBODY --groups=$GROUP "$SWAP" P/out P/lnk $((seconds + 60)) 2>swap.txt &
    swapper=$!
    background+=($swapper)
    end=$((SECONDS + seconds))
    written=0
    for ((tries = 0; tries < runs && SECONDS < end;)); do
      tries=$((tries + 1))
      timeout 120 "$@" >run.txt 2>&1
      code=$?
      if [ $code -eq 0 ]; then
        written=$((written + 1))
      elif [ $code -eq 1 ] && grep -q -F "$WORK/P/out: is a symbolic link of another user's, nobody (uid $NOBODY), in $WORK/P, a folder other users may write into: a run does not follow it" run.txt; then
        refused=$((refused + 1))
      else
        others=$((others + 1))
        [ -n "$other" ] || other="run $tries: exit code $code: $(grep -E '^(asm2_run|fw_run): ' run.txt | tail -1)"
      fi
      [ "$(private)" = "$before" ] || { fail "run $tries (exit code $code) changed priv, which now holds: $(ls -A priv | tr '\n' ' ')"; break; }
    done
    [ $others = 0 ] || fail "$others runs neither put their outputs in place nor were refused for the link; the first, $other"
    kill -0 $swapper 2>/dev/null || fail "the swapping stopped before the runs: $(cat swap.txt)"
    ended $swapper
    if [ -L P/out ]; then real=P/lnk; else real=P/out; fi
    [ -d "$real" ] && [ ! -L "$real" ] || fail "the output folder is gone: $(ls -l P)"
    echo "$case_name: $tries runs, $written written, $refused refused"
  }

  case_name="asm2_run while its folder and nobody's link swap places"
  racing 200 600 "$ASM" "${A[@]}" --out P/out/x.sof
  asm_holds $real refA

  case_name="fw_run while its folder and nobody's link swap places"
  # The same notes in both folders, and in priv a record of root's that
  # names them: a run that took the record through the link would remove
  # them from the real folder (or from priv).
  echo "root's notes" >priv/notes.txt
  cp priv/notes.txt $real/notes.txt
  printf '# fw_run outputs 2\n%s %s notes.txt\n' "$(sha256sum priv/notes.txt | cut -d' ' -f1)" \
    "$(stat -c %s priv/notes.txt)" >priv/.fw_run.outputs
  racing 100000 15 "$FW" "${VL4[@]}" "$WORK/P/out"
  [ -f $real/notes.txt ] || fail "the notes were removed from the real folder: priv's record was taken"
  [ -f $real/.fw_run.outputs ] || [ $written = 0 ] || fail "no record in the real folder"

  case_name="other's fw_run while nobody swaps its record with one of nobody's"
  # In rec, a folder of group 4242 that other writes fw_run's outputs into,
  # other's notes among the frames; nobody's decoy is other's record with
  # the notes added (as an output of the last run, which a run that took
  # it would remove), swapped with the record while each run goes.
  victim=(setpriv --reuid=$OTHER --regid=$OTHER --groups=$GROUP)
  mkdir rec && chgrp $GROUP rec && chmod 2775 rec
  run 0 "${victim[@]}" "$FW" "${VL4[@]}" rec
  "${victim[@]}" bash -c 'echo "other'\''s notes" >rec/frames/mynotes.txt'
  notes="$(sha256sum rec/frames/mynotes.txt | cut -d' ' -f1) $(stat -c %s rec/frames/mynotes.txt) frames/mynotes.txt"
  refused=0
  for ((try = 1; try <= 20; try++)); do
    runs=$try
    # A decoy again where a run's commit took it away (both names other's:
    # the records of its runs, which are alike).
    [ "$(stat -c %u rec/.fw_run.outputs rec/decoy 2>/dev/null | grep -c -x $NOBODY)" = 1 ] ||
      member $NOBODY bash -c '{ cat rec/.fw_run.outputs && echo "$1"; } >rec/.decoy && mv -f rec/.decoy rec/decoy' _ "$notes"
    # (setpriv itself in the background, so that $! is the swapper, which
    # goes on until a commit takes one of the names away)
    setpriv --reuid=$NOBODY --regid=$NOBODY --groups=$GROUP "$SWAP" rec/.fw_run.outputs rec/decoy 60 2>/dev/null &
    swapper=$!
    background+=($swapper)
    for i in $(seq 100); do
      [ "$(cat /proc/$swapper/comm 2>/dev/null)" = "$(basename "$SWAP")" ] && break
      sleep 0.01
    done
    timeout 120 "${victim[@]}" "$FW" "${VL4[@]}" rec >run.txt 2>&1
    code=$?
    ended $swapper
    unset 'background[-1]'
    if [ $code -eq 1 ] && grep -q -F "fw_run: rec/.fw_run.outputs: the record of what a run wrote, which belongs to another user, nobody (uid $NOBODY)" run.txt; then
      refused=$((refused + 1))
    elif [ $code -ne 0 ]; then
      fail "run $try: exit code $code: $(grep '^fw_run: ' run.txt | tail -1)"
      break
    fi
    [ -f rec/frames/mynotes.txt ] || { fail "run $try (exit code $code) removed other's notes: it took nobody's record"; break; }
  done
  echo "$case_name: $runs runs, $refused refused"
fi

if [ "$PART" = locks ]; then
  run 0 "$ASM" "${A[@]}" --out refA/pr.sof
  run 0 "$ASM" "${B[@]}" --out refB/pr.sof
  at="$(after_journal 3 refA "$ASM" "${B[@]}" --out OUT/pr.sof)"
  # pass_lock_on <uid> <folder>: a process of that user's takes the
  # folder's lock and ends, leaving it with a child that keeps the
  # descriptor (the lock's taker has ended); $holder is the child.
  pass_lock_on() {
    holder="$(as "$1" bash -c 'exec 9<"$1"; flock -x 9; sleep 120 <&- >/dev/null 2>&1 & echo $!' _ "$2")"
    background+=($holder)
    flock -x -n "$2" true 2>/dev/null && fail "$2 is not locked"
  }
  # ran <expected exit code> <program and arguments...>: as run, standard
  # output in run.txt, standard error in err.txt.
  ran() {
    local want="$1"
    shift
    timeout 120 "$@" >run.txt 2>err.txt
    local code=$?
    [ $code -eq "$want" ] || fail "exit code $code, not $want: $(tail -n 3 run.txt err.txt)"
  }

  for user in 0 $OTHER; do
    case_name="a run of uid $user killed during its commit beside nobody's passed-on lock"
    user_command=()
    [ $user = 0 ] || user_command=(setpriv --reuid=$user --regid=$user --clear-groups)
    mkdir -m 755 f$user && chown $user f$user
    run 0 "${user_command[@]}" "$ASM" "${A[@]}" --out f$user/pr.sof
    pass_lock_on $NOBODY f$user
    killed "$at" "${user_command[@]}" "$ASM" "${B[@]}" --out f$user/pr.sof
    [ -n "$(hidden f$user)" ] || fail "the killed run left nothing"
    ran 0 "${user_command[@]}" "$ASM" "${A[@]}" --out f$user/pr.sof
    expect_grep run.txt "^Repaired $WORK/f$user: .* of a run that ended"
    expect_grep err.txt "^Warning: $WORK/f$user is locked by a process that is no run of this user's"
    asm_holds f$user refA
    ended $holder
  done

  # A lock file is one only its user's run can have made: nobody gives a
  # file a lock file's name and locks it, leaving the lock with a child
  # ($holder), in lk$OTHER (of group 4242; other's readable output,
  # renamed, after other's first run there) and in lk0 (sticky; a second
  # name of root's file that everyone may write). Each case: the user
  # whose run follows, how nobody names the file, the file and the name.
  old_umask="$(umask)"
  umask 022
  while read -r user how file lock; do
    case_name="uid $user: nobody's $how of $file to $lock, locked"
    user_command=()
    if [ $user = 0 ]; then
      mkdir -m 1777 lk0 && touch lk0/shared.txt && chmod 666 lk0/shared.txt
    else
      user_command=(setpriv --reuid=$user --regid=$user --groups=$GROUP)
      mkdir lk$user && chgrp $GROUP lk$user && chmod 2775 lk$user
      ran 0 "${user_command[@]}" "$ASM" "${A[@]}" --out lk$user/pr.sof
    fi
    holder="$(member $NOBODY bash -c 'exec 9<"$2" && $1 "$2" "$3" && flock -x 9 && { sleep 120 <&- >/dev/null 2>&1 & echo $!; }' \
      _ $how lk$user/$file lk$user/$lock)"
    [ -n "$holder" ] && background+=($holder)
    [ -f lk$user/$lock ] && ! flock -x -n lk$user/$lock true 2>/dev/null || fail "no locked $lock of nobody's: $(ls -l lk$user/$lock 2>&1)"
    ran 0 "${user_command[@]}" "$ASM" "${A[@]}" --out lk$user/pr.sof
    [ -z "$holder" ] || ended $holder
  done <<EOF
    $OTHER mv asm2_statistics.log .run.~1-1.lock
    0      ln shared.txt          .run.~1-2.lock
EOF

  # Names no other user can foresee: nobody makes every name that the lock
  # file and x.sof's temporary file of a run of the next 50 process numbers
  # would take, were their numbers counted from 0, and holds the folder's
  # lock (shared) through a child ($holder); then the run (its first line
  # "process <its number>"), which still takes a lock of its own there (so
  # it tells another user's lock, no file system without locks) and puts
  # its outputs in place, in a sticky folder of its user's making. Tried
  # again (at most twice) when other processes took the numbers foreseen.
  mkdir -m 1777 pub
  for user in 0 $OTHER; do
    case_name="uid $user: every lock and temporary name its run would count, nobody's"
    [ -d refX ] || run 0 "$ASM" "${A[@]}" --out refX/x.sof
    user_command=()
    [ $user = 0 ] || user_command=(setpriv --reuid=$user --regid=$user --clear-groups)
    dir=pub/u$user
    for try in 1 2 3; do
      rm -rf $dir && "${user_command[@]}" mkdir -m 1777 $dir
      read -r next holder < <(as $NOBODY bash -c '
        next=$(sh -c "echo \$\$")
        for ((p = next; p < next + 50; p++)); do
          for ((n = 0; n < 20; n++)); do : >"$1/.run.~$p-$n.lock" && : >"$1/.x.sof.~$p-$n.tmp"; done
        done
        exec 9<"$1" && flock -s 9 && { sleep 120 <&- >/dev/null 2>&1 & echo "$next $!"; }' _ $dir)
      [ -n "$holder" ] && background+=($holder)
      timeout 120 "${user_command[@]}" sh -c 'echo "process $$"; exec "$@"' _ "$ASM" "${A[@]}" --out $dir/x.sof >run.txt 2>err.txt
      code=$?
      [ -z "$holder" ] || ended $holder
      number="$(sed -n '1s/^process //p' run.txt)"
      [ -n "$number" ] && [ -n "$next" ] && ((number >= next && number < next + 50)) && break
      echo "($case_name: try $try ran as process $number, not one of $next to $((next + 49)))"
    done
    [ $code -eq 0 ] || fail "exit code $code, not 0: $(tail -n 3 run.txt err.txt)"
    expect_grep err.txt "^Warning: $WORK/$dir is locked by a process that is no run of this user's"
    grep -q 'takes no locks' err.txt && fail "told of no locks: $(cat err.txt)"
    find $dir -user $NOBODY -delete
    asm_holds $dir refX
  done
  umask "$old_umask"

  if unshare -pf true 2>/dev/null; then
    # The program as process 2 of a fresh pid namespace, after a shell (the
    # first process ignores a stop it sends itself), ended with it.
    ns=(unshare -pf --kill-child bash -c '"$@"; exit $?' _)
    # stopped_below <pid>: a process below it that is stopped.
    stopped_below() {
      local child
      for child in $(pgrep -P "$1"); do
        [ "$(ps -o stat= -p "$child" | cut -c1)" = T ] && echo "$child"
        stopped_below "$child"
      done
    }
    for lock in free passed; do
      case_name="a run in a pid namespace standing still after its journal, the folder's lock $lock"
      rm -rf ns && cp -a refA ns
      [ $lock = free ] || pass_lock_on $NOBODY ns
      FWX_STOP_AT="$at" FWX_STOP_SIGNAL=STOP LD_PRELOAD="$SHIM" timeout 120 "${ns[@]}" "$ASM" "${B[@]}" --out ns/pr.sof >held.txt 2>&1 &
      waiter=$!
      background+=($waiter)
      held=""
      for i in $(seq 200); do
        held="$(stopped_below $waiter | head -1)"
        [ -n "$held" ] && break
        sleep 0.05
      done
      [ -n "$held" ] || fail "the run did not stop: $(tail -2 held.txt)"
      left="$(hidden ns)"
      [[ "$left" == *.journal* ]] || fail "the run that stands still left no journal: $left"
      run 1 "$ASM" "${A[@]}" --out ns/pr.sof
      expect_grep run.txt "another run is writing its outputs into $WORK/ns"
      [ "$(hidden ns)" = "$left" ] || fail "the refused run changed what the live run left: $(hidden ns)"
      kill -CONT "$held"
      wait $waiter || fail "the run that stood still: exit code $?: $(tail -2 held.txt)"
      asm_holds ns refB
      run 0 "$ASM" "${A[@]}" --out ns/pr.sof
      grep -q '^Repaired' run.txt && fail "a later run repaired: $(grep '^Repaired' run.txt)"
      asm_holds ns refA
      [ $lock = free ] || ended $holder
    done

    case_name="a run killed as process 2 of a pid namespace, repaired by process 2 of another"
    rm -rf ns && cp -a refA ns
    killed "$at" "${ns[@]}" "$ASM" "${B[@]}" --out ns/pr.sof
    compgen -G 'ns/.journal.~2-*.journal' >/dev/null || fail "no journal of process 2 left: $(hidden ns)"
    run 0 "${ns[@]}" "$ASM" "${A[@]}" --out ns/pr.sof
    expect_grep run.txt "^Repaired $WORK/ns: .* of a run that ended \(process 2\)$"
    asm_holds ns refA
  else
    echo "(no fresh pid namespace here: the namespace cases are left out)"
  fi
fi

if [ "$PART" = fifos ]; then
  run 0 "$ASM" "${A[@]}" --out base/x.sof
  run 0 "$FW" "${VL4[@]}" fwout
  run 0 "$FW" --manifest fwout manifest.txt
  # The manifest on the process's own standard output, sent to a file,
  # holds the manifest alone and checks.
  for target in /dev/stdout /dev/fd/1; do
    case_name="fw_run --manifest fwout $target >file"
    timeout 120 "$FW" --manifest fwout "$target" >piped.txt 2>run.txt || fail "exit code $?: $(tail -2 run.txt)"
    cmp -s piped.txt manifest.txt || fail "$target holds $(tail -1 piped.txt | head -c 200), not the manifest alone"
    run 0 "$FW" --check piped.txt fwout
  done
  mkdir wd
  # Each case: its number, the kind of file at the output's path and the
  # uid of its owner, the mode and the owner of its folder, what writes
  # there, and whether it is refused or written.
  while read -r n kind owner mode folder_owner output outcome; do
    case_name="$output: a $kind of uid $owner in a folder of mode $mode of uid $folder_owner"
    dir="$WORK/c$n"
    mkdir "$dir" && chown "$folder_owner:$GROUP" "$dir" && chmod "$mode" "$dir"
    case $output in
      sof) target=x.sof args=("$ASM" "${A[@]}" --out "$dir/x.sof") ;;
      dump) target=x.asm_debug_regions.log
        args=("$ASM" "${B[@]}" --base-revision "$WORK/base/x.sof" --recompiled top.u1 --out "$dir/x.sof") ;;
      manifest) target=m.txt args=("$FW" --manifest "$WORK/fwout" "$dir/m.txt") ;;
    esac
    rm -f caught && touch caught
    case $kind in
      pipe)
        mkfifo -m 666 "$dir/$target" && chown "$owner" "$dir/$target"
        reading "$owner" "$dir/$target" caught ;;
      socket)
        member "$owner" perl -MIO::Socket::UNIX -e \
          'IO::Socket::UNIX->new(Type => SOCK_STREAM(), Local => $ARGV[0]) or die "$ARGV[0]: $!\n"' "$dir/$target" ;;
      device) mknod "$dir/$target" c 1 3 && chown "$owner" "$dir/$target" ;;
    esac
    (cd wd && timeout 120 "${args[@]}" >../run.txt 2>&1)
    code=$?
    if [ $outcome = refused ]; then
      [ $code -eq 1 ] || fail "exit code $code, not 1: $(tail -2 run.txt)"
      # (fw_run names its manifest "the manifest <path> could not be written: ...")
      expect_grep run.txt "$dir/$target(:| could not be written:) is a $kind of another user's, nobody \(uid $NOBODY\), in $dir, a folder other users may write into: a run does not write into it \(any of them may have put it there\); make the $kind in a folder only you may write into, or open it yourself and give the run its descriptor"
      [ "$kind" != pipe ] || ended $reader
      [ -s caught ] && fail "nobody's reader got $(stat -c %s caught) bytes"
      [ -z "$(ls -A wd)" ] || fail "the run wrote into the working folder: $(ls -A wd | tr '\n' ' ')"
    else
      [ $code -eq 0 ] || fail "exit code $code, not 0: $(tail -2 run.txt)"
      for i in $(seq 100); do kill -0 $reader 2>/dev/null || break; sleep 0.05; done
      ended $reader
      [ $output = sof ] && expected=base/x.sof || expected=manifest.txt
      cmp -s caught $expected || fail "the reader got $(stat -c %s caught) bytes, not those of $expected"
    fi
    rm -rf wd/* wd/.[!.]*
  done <<EOF
    1 pipe   $NOBODY 1777 0       sof      refused
    2 pipe   $NOBODY 2775 0       sof      refused
    3 socket $NOBODY 1777 0       sof      refused
    4 device $NOBODY 1777 0       sof      refused
    5 pipe   $NOBODY 1777 0       dump     refused
    6 pipe   $NOBODY 1777 0       manifest refused
    7 pipe   0       1777 0       sof      written
    8 pipe   $NOBODY 1777 $NOBODY sof      written
    9 pipe   $NOBODY 0755 $NOBODY manifest written
   10 pipe   $NOBODY 0755 0       sof      written
   11 pipe   0       0755 0       sof      written
   12 pipe   0       2775 0       manifest written
EOF

  # A folder of nobody's own (only nobody writes into it) at the name of
  # an output's folder, in a folder of group 4242: the name taken before
  # the user's first run there, or the user's folder moved away and
  # nobody's put in its place. Nobody's link in it, to the user's private
  # file or folder, is not followed (nobody may have put it there). Each
  # case: its number, the user, how nobody's folder came there, and the
  # writer.
  while read -r n user how writer; do
    case_name="$writer of uid $user: nobody's folder at its output folder's name ($how), with nobody's link"
    user_command=()
    [ $user = 0 ] || user_command=(setpriv --reuid=$user --regid=$user --groups=$GROUP)
    mkdir -m 700 home$n && chown $user home$n
    mkdir drop$n && chown $user:$GROUP drop$n && chmod 2775 drop$n
    "${user_command[@]}" bash -c 'echo "the release" >"$1/release.sof"' _ home$n
    case $writer in
      asm) link=x.sof points="$WORK/home$n/release.sof" args=("$ASM" "${A[@]}" --out "$WORK/drop$n/P/x.sof") ;;
      fw) link=fwout points="$WORK/home$n" args=("$FW" "${VL4[@]}" "$WORK/drop$n/P/fwout") ;;
    esac
    if [ $how = moved ]; then
      run 0 "${user_command[@]}" "${args[@]}"
      member $NOBODY mv drop$n/P drop$n/P.old
    fi
    member $NOBODY bash -c 'mkdir -m 755 "$1/P" && ln -s "$2" "$1/P/$3"' _ drop$n "$points" $link
    run 1 "${user_command[@]}" "${args[@]}"
    expect_grep run.txt "$WORK/drop$n/P/$link: is a symbolic link of another user's, nobody \(uid $NOBODY\), in $WORK/drop$n/P, a folder other users may write into: a run does not follow it"
    [ "$(ls -A home$n) $(cat home$n/release.sof)" = "release.sof the release" ] || fail "the private folder now holds: $(ls -A home$n)"
  done <<EOF
    5 0      taken asm
    6 $OTHER moved asm
    7 $OTHER moved fw
EOF
fi

if [ "$PART" = repairs ]; then
  umask 022
  victim=(setpriv --reuid=$OTHER --regid=$OTHER --groups=$GROUP)

  # st: a folder of group 4242 that other writes fw_run's outputs into.
  mkdir st && chgrp $GROUP st && chmod 2775 st
  run 0 "${victim[@]}" "$FW" "${VL4[@]}" st
  # Other's own folders, given a staging folder's name by nobody: one
  # only other may write into, and one the group may, into which nobody
  # also moves other's private key under a lock file's name; and one the
  # group may write into all through, holding a folder of nobody's (which
  # a run would remove with it), also with that lock file. Each stays as
  # it was, its mode too.
  for how in private shared theirs; do
    case_name="other's fw_run: its own $how folder, given a staging folder's name by nobody"
    stage=.fw_run.stage.999999-$how
    if [ $how = private ]; then
      "${victim[@]}" bash -c 'mkdir -m 755 st/mydata && echo one >st/mydata/one.txt && echo two >st/mydata/two.txt'
      member $NOBODY mv st/mydata st/$stage
    elif [ $how = shared ]; then
      "${victim[@]}" bash -c 'mkdir -m 2775 st/mydata && echo one >st/mydata/one.txt && echo two >st/mydata/two.txt &&
        mkdir -m 700 st/mydata/private && echo k >st/mydata/private/k && echo key >st/a.key && chmod 600 st/a.key'
      member $NOBODY bash -c 'mv st/mydata "st/$1" && mv st/a.key "st/$1/.run.~999999-1.lock"' _ $stage
    else
      "${victim[@]}" bash -c 'mkdir -m 2775 st/mydata && echo one >st/mydata/one.txt && echo two >st/mydata/two.txt &&
        chmod 664 st/mydata/*.txt && echo key >st/a.key && chmod 600 st/a.key'
      member $NOBODY bash -c 'mkdir -m 2775 st/mydata/theirs && echo n >st/mydata/theirs/n &&
        mv st/mydata "st/$1" && mv st/a.key "st/$1/.run.~999999-1.lock"' _ $stage
    fi
    run 0 "${victim[@]}" "$FW" "${VL4[@]}" st
    grep -q 'removed the staging folder' run.txt && fail "the run took it for its own: $(grep '^Repaired' run.txt)"
    [ "$(cat st/$stage/one.txt st/$stage/two.txt 2>&1)" = $'one\ntwo' ] || fail "other's folder now holds: $(ls -A st/$stage 2>&1)"
    [ $how != shared ] || [ "$(cat st/$stage/private/k st/$stage/.run.~999999-1.lock 2>&1)" = $'k\nkey' ] ||
      fail "other's folder now holds: $(ls -A st/$stage 2>&1)"
    [ $how != theirs ] || [ "$(cat st/$stage/theirs/n 2>&1) $(stat -c %a st/$stage st/$stage/theirs | tr '\n' ' ')" = "n 2775 2775 " ] ||
      fail "other's folder now holds $(ls -A st/$stage 2>&1), modes $(stat -c %a st/$stage st/$stage/theirs 2>&1 | tr '\n' ' ')"
  done
  stage=.fw_run.stage.999999-private

  case_name="other's fw_run killed before its commit, in the same folder"
  killed rename:1 "${victim[@]}" "$FW" "${VL4[@]}" st
  left="$(cd st && ls -d .fw_run.stage.* | grep -v -x -F -e .fw_run.stage.999999-private -e .fw_run.stage.999999-shared -e .fw_run.stage.999999-theirs)"
  [ -n "$left" ] || fail "the killed run left no staging folder: $(hidden st)"
  run 0 "${victim[@]}" "$FW" "${VL4[@]}" st
  expect_grep run.txt "^Repaired st: removed the staging folder of a run that ended \(process [0-9]+\)$"
  [ -z "$left" ] || [ ! -e "st/$left" ] || fail "st/$left is still there"
  [ -f st/$stage/one.txt ] || fail "other's folder went with it"

  case_name="other's fw_run: its record, a second name of other's notes that nobody wrote"
  # Other's notes (in a project folder of group 4242, writable by nobody)
  # given the record's name beside other's own file, which they name: the
  # record is none that other's run alone wrote, so the run keeps the
  # file.
  mkdir proj && chown $OTHER:$GROUP proj && chmod 2775 proj
  mkdir -m 1777 rc
  "${victim[@]}" bash -c 'echo notes >proj/notes.txt && chmod 666 proj/notes.txt && echo "other'\''s design" >rc/design.v && chmod 600 rc/design.v'
  member $NOBODY bash -c 'printf "# fw_run outputs 1\ndesign.v\n" >proj/notes.txt && ln proj/notes.txt rc/.fw_run.outputs'
  run 0 "${victim[@]}" "$FW" "${VL4[@]}" rc
  [ "$(cat rc/design.v 2>&1)" = "other's design" ] || fail "other's design.v is gone"

  run 0 "$ASM" "${A[@]}" --out refA/x.sof
  run 0 "$ASM" "${B[@]}" --out refB/x.sof
  # At the temporary name of a file that other's killed commit put in
  # place, nobody puts a file of its own, or a second name of other's
  # notes that nobody may write: the repair finishes the commit and leaves
  # it as it is.
  "${victim[@]}" bash -c 'echo notes >proj/group-notes.txt && chmod 660 proj/group-notes.txt'
  for whose in nobody other; do
    case_name="other's asm2_run: a file of $whose's at the temporary name of a file its killed commit put in place"
    dir=sk-$whose
    mkdir -m 1777 $dir
    run 0 "${victim[@]}" "$ASM" "${A[@]}" --out $dir/x.sof
    # Killed after the journal's rename and the first rename of its steps.
    killed "$(after_journal 2 refA "$ASM" "${B[@]}" --out OUT/x.sof)" "${victim[@]}" "$ASM" "${B[@]}" --out $dir/x.sof
    # The temporary names, in the journal, of files no longer there: put
    # in place.
    moved=()
    for journal in $dir/.journal.~*.journal; do
      while IFS=$'\t' read -r step from rest; do
        [ "$step" = place ] && [ ! -e "$dir/$from" ] && moved+=("$dir/$from")
      done <"$journal"
    done
    if [ ${#moved[@]} = 0 ]; then
      fail "the killed run put no file in place: $(hidden $dir)"
      continue
    fi
    if [ $whose = nobody ]; then
      member $NOBODY bash -c 'echo "nobody'\''s" >"$1"' _ "${moved[0]}"
    else
      member $NOBODY ln proj/group-notes.txt "${moved[0]}"
    fi
    planted="$(stat -c '%i %u %y' "${moved[0]}") $(cat "${moved[0]}")"
    run 0 "${victim[@]}" "$ASM" "${B[@]}" --out $dir/x.sof
    expect_grep run.txt "^Repaired $WORK/$dir: finished the commit of [0-9]+ files of a run that ended \(process [0-9]+\)$"
    # (A second name of other's own file at its run's temporary name may
    # go: the notes keep their first.)
    [ "$(stat -c '%i %u %y' "${moved[0]}" 2>&1) $(cat "${moved[0]}" 2>&1)" = "$planted" ] ||
      { [ $whose = other ] && [ ! -e "${moved[0]}" ]; } || fail "${moved[0]} was changed or removed"
    rm -f "${moved[0]}"
    asm_holds $dir refB
  done
  [ "$(stat -c '%h' proj/group-notes.txt) $(cat proj/group-notes.txt)" = "1 notes" ] || fail "other's notes were changed"

  case_name="other's asm2_run: the journal and temporary files of its commit killed in another folder, moved by nobody"
  # Other's commit of B into mv-x (of group 4242) killed midway; nobody
  # moves its journal and temporary files into mv-y (sticky), where other
  # keeps A's outputs: other's next run into mv-y finishes no commit there
  # (the journal's is another folder's), and A's outputs stay.
  mkdir mv-x mv-y && chown $OTHER:$GROUP mv-x && chmod 2775 mv-x && chmod 1777 mv-y
  run 0 "${victim[@]}" "$ASM" "${A[@]}" --out mv-x/x.sof
  run 0 "${victim[@]}" "$ASM" "${A[@]}" --out mv-y/x.sof
  killed "$(after_journal 1 refA "$ASM" "${B[@]}" --out OUT/x.sof)" "${victim[@]}" "$ASM" "${B[@]}" --out mv-x/x.sof
  member $NOBODY bash -c 'cd mv-x && for f in .*.tmp .*.journal; do mv "$f" ../mv-y/ || exit 1; done' || fail "nobody moved nothing: $(hidden mv-x)"
  run 0 "${victim[@]}" "$ASM" "${A[@]}" --out mv-y/y.sof
  grep -q 'finished the commit' run.txt && fail "the run finished it: $(grep '^Repaired' run.txt)"
  for file in $(ls refA | grep -v -e '^asm2_statistics.log$' -e '\.asm_debug_regions\.log$'); do
    cmp -s mv-y/$file refA/$file || fail "mv-y/$file is not A's"
  done

  case_name="other's asm2_run: its journal looks older than its folder (the clock set back), in a sticky folder"
  # A journal left alone keeps its run's temporary files, the previous
  # files its commit set aside among them: none is removed. (In a sticky
  # folder: elsewhere, whoever could have moved a journal there could as
  # well rename the user's files there, and it is decided as a copy's.)
  mkdir ck && chown $OTHER:$GROUP ck && chmod 3775 ck
  run 0 "${victim[@]}" "$ASM" "${A[@]}" --out ck/x.sof
  killed "$(after_journal 3 refA "$ASM" "${B[@]}" --out OUT/x.sof)" "${victim[@]}" "$ASM" "${B[@]}" --out ck/x.sof
  journal="$(compgen -G 'ck/.journal.~*.journal')"
  if [ -z "$journal" ]; then
    fail "the killed run left no journal: $(hidden ck)"
  else
    "${victim[@]}" touch -d '1 hour ago' "$journal"
    left="$(hidden ck)"
    [[ "$left" == *.old* ]] || fail "the killed run set no previous file aside: $left"
    run 0 "${victim[@]}" "$ASM" "${A[@]}" --out ck/y.sof
    # (Its lock file goes: it holds nothing.)
    for name in $left; do
      [[ "$name" == *.lock ]] || [ -e "ck/$name" ] || fail "ck/$name was removed"
    done
  fi

  case_name="other's asm2_run killed before its journal, nobody's second name of other's file at a journal's name"
  # In a sticky folder, nobody gives other's team file (which nobody may
  # write) the name of a journal of the killed run's process: no journal,
  # it keeps none of that run's temporary files.
  mkdir -m 1777 pk
  killed "$(after_journal 0 refA "$ASM" "${A[@]}" --out OUT/x.sof)" "${victim[@]}" "$ASM" "${A[@]}" --out pk/x.sof
  pid="$(cd pk && ls -A | sed -n -E 's/^\..*\.~([0-9]+)-[0-9]+\.tmp$/\1/p' | head -1)"
  if [ -z "$pid" ]; then
    fail "the killed run left no temporary file: $(hidden pk)"
  else
    member $NOBODY ln proj/group-notes.txt "pk/.journal.~$pid-1.journal"
    run 0 "${victim[@]}" "$ASM" "${A[@]}" --out pk/x.sof
    expect_grep run.txt "^Repaired $WORK/pk: removed [0-9]+ temporary files of runs that ended \(process $pid\)$"
    [ -z "$(cd pk && ls -A | grep -F ".~$pid-" | grep -v journal)" ] || fail "left in pk: $(hidden pk)"
  fi

  # Journals that another user may have written are no run's: in jr, a
  # sticky folder of group 4242 where other keeps its outputs and notes,
  # nobody writes one that would finish a commit putting a second name of
  # other's notes (which nobody may write) in place of x.sof, and undo one
  # that put keep.txt in place: as a second name of those notes, or in a
  # journal that other's killed run left group-writable. Other's next run
  # leaves x.sof and keep.txt as they were. (A run's own journal is its
  # user's alone to write, whatever the umask.)
  mkdir jr && chgrp $GROUP jr && chmod 3775 jr
  run 0 "${victim[@]}" "$ASM" "${A[@]}" --out jr/x.sof
  "${victim[@]}" bash -c 'echo kept >jr/keep.txt && echo notes >proj/jr-notes.txt && chmod 660 proj/jr-notes.txt'
  forged() {
    printf '# fenwyx commit journal 2 files\ncommit\t0123456789abcdef0123456789abcdef\n'
    printf 'place\t.x.sof.~999999-1.tmp\tx.sof\tnew\t\nplace\t.keep.txt.~999999-1.tmp\tkeep.txt\tnew\t\nend\n'
    [ "$1" = finish ] || printf 'undo\t2\n'
  }
  for how in link mode; do
    case_name="other's asm2_run: a journal of nobody's words, by a $how"
    if [ $how = link ]; then
      forged finish | member $NOBODY bash -c 'cat >proj/jr-notes.txt && ln proj/jr-notes.txt jr/.journal.~999999-1.journal &&
        ln proj/jr-notes.txt jr/.x.sof.~999999-1.tmp'
    else
      killed "$(after_journal 1 refA "$ASM" "${A[@]}" --out OUT/x.sof)" "${victim[@]}" bash -c 'umask 002 && exec "$@"' _ "$ASM" "${A[@]}" --out jr/x.sof
      journal="$(compgen -G 'jr/.journal.~*.journal' | grep -v 999999)"
      [ -n "$journal" ] || { fail "the killed run left no journal: $(hidden jr)"; continue; }
      [ "$(stat -c %a "$journal")" = 644 ] || fail "$journal has mode $(stat -c %a "$journal")"
      chmod 660 "$journal"
      forged undo | member $NOBODY bash -c 'cat >"$1"' _ "$journal" || fail "nobody could not write $journal"
    fi
    cp jr/x.sof x.before
    run 0 "${victim[@]}" "$ASM" "${A[@]}" --out jr/y.sof
    cmp -s jr/x.sof x.before || fail "x.sof was replaced: $(ls -l jr/x.sof)"
    [ "$(cat jr/keep.txt 2>&1)" = kept ] || fail "keep.txt is gone or changed"
  done
  [ "$(head -1 proj/jr-notes.txt)" = "# fenwyx commit journal 2 files" ] || fail "other's notes were changed"
fi

finish "no other user's doing led a run astray" run.txt
