#!/usr/bin/env bash
# What a run leaves alone, and that what it leaves alone stays whole and
# is said so that following the words ends with the run's own set. Other
# (uid 65533) is the user, nobody (65534) a co-user; group 4242 is one
# both may be given. Each part runs as root, which acts as them (skipped
# otherwise). In parts:
#   - stagings: other's fw_run killed in its commit, its staging folder's
#     lock file gone then (as a build before such locks leaves it), in
#     other's own folder under umask 002 (775, other's own group): the next
#     run leaves the staging folder alone and names each file of that
#     commit that stays beside its set; removing them and then the staging
#     folder leaves exactly the run's set, and the run after says nothing.
#     In a 755 folder the same leftovers are repaired. Other's fw_run
#     killed in its commit in a team folder (2775), under umask 002:
#     nobody's run, a member's too, repairs it as other's would; a run
#     refused there beside a lock file of another
#     user's ended run names none of its own outputs as left; another
#     member's output this user may not read is kept, said as such;
#   - journals: a journal of other's that its group may write, in a team
#     folder (2775) where that group may rename other's files anyway, that
#     nobody made name another folder (other's private one, holding a lock
#     file of a run that ended) is left alone, said, and that folder stays
#     untouched; nor does one of a commit over two folders decide for
#     the other folder, other's own; a journal of other's asm2_run in a
#     sticky group folder
#     (3777) that other made group-writable and nobody grew past what a
#     run reads of it is left alone with its temporary files and kept
#     copies; nobody's folder, FIFO or socket at a journal's name is named
#     as what it is, and other's own is named with how to remove it (rm -r
#     for a folder that holds a file, or moved away), which works.
# Usage: left_alone_test.sh <asm2_run> <fw_run> <stop shim> <samples folder> <part>
source "$(dirname "$0")/runs_start.sh" "$@"
source "$(dirname "$0")/runs_common.sh"
case_name="the first runs"

needs_other_users
chmod 755 "$WORK"
cd "$WORK" || exit 1
# Other alone (its own group: a desktop's), and other in group 4242.
as_other=(setpriv --reuid=$OTHER --regid=$OTHER --clear-groups)
as_member=(setpriv --reuid=$OTHER --regid=$OTHER --groups=$GROUP)
# group_folder <folder> <mode>: a folder of root's, of group 4242, with
# that mode.
group_folder() {
  mkdir "$1" && chgrp $GROUP "$1" && chmod "$2" "$1"
}
# remove_named <uid> <what the warning is of> <what it says to remove
# last>: the files and folders the warning in run.txt names as staying in
# the folder of what it is of, removed as that user in the order named.
remove_named() {
  local uid="$1" of="$2" last="$3" path
  local dir="${of%/*}"
  sed -n "s|^Warning: $of: .*, then $last): ||p" run.txt | sed 's/, /\n/g' >named.txt
  [ -s named.txt ] || fail "nothing named as staying"
  while read -r path; do
    case "$path" in
      "$dir/"*/) member "$uid" rmdir "$path" || fail "could not remove the folder $path" ;;
      "$dir/"*) member "$uid" rm "$path" || fail "could not remove $path" ;;
      *) fail "named outside the folder: $path" ;;
    esac
  done <named.txt
}
# free_pid: a process number that no process has now.
free_pid() {
  local p=$(($(cat /proc/sys/kernel/pid_max) - 100))
  while [ -e /proc/$p ]; do p=$((p - 1)); done
  echo $p
}

if [ "$PART" = stagings ]; then
  run 0 "$FW" "${VL4[@]}" "$WORK/ref"
  mkdir -m 755 home && chown $OTHER:$OTHER home
  run 0 "$FW" "${VL5[@]}" "$WORK/vl5"
  # Each case: its folder, the umask other runs under, and the k-th rename
  # after the journal's at which vl4's run over vl5's outputs is killed
  # (early: vl5's files partly set aside; late: vl4's partly in place).
  while read -r dir mask k; do
    case_name="other's fw_run killed in its commit at the journal's rename + $k under umask $mask, the staging folder's lock gone"
    own=("${as_other[@]}" bash -c 'umask '$mask' && exec "$@"' _)
    stop="$(after_journal "$k" vl5 "$FW" "${VL4[@]}" OUT)"
    run 0 "${own[@]}" "$FW" "${VL5[@]}" "$WORK/home/$dir"
    killed "$stop" "${own[@]}" "$FW" "${VL4[@]}" "$WORK/home/$dir"
    left="$(cd home/$dir && ls -A | grep '^\.fw_run\.stage\.')"
    lock="$(cd home/$dir && find "$left" -maxdepth 1 -name '.run.~*.lock')"
    if [ -z "$left" ] || [ -z "$lock" ]; then
      fail "the killed run left no staging folder with its lock in home/$dir: $(hidden home/$dir)"
      continue
    fi
    rm "home/$dir/$lock"
    run 0 "${own[@]}" "$FW" "${VL4[@]}" "$WORK/home/$dir"
    if [ "$mask" = 022 ]; then
      expect_grep run.txt "^Repaired $WORK/home/$dir: (finished|undid) the commit of [0-9]+ files"
      grep -q '^Warning' run.txt && fail "warned: $(grep '^Warning' run.txt)"
      fw_holds home/$dir ref
      continue
    fi
    [ -d "home/$dir/$left" ] || fail "home/$dir/$left was not left alone"
    # Three sentences: what it is, why it stays, what to do (with the
    # files that stay).
    expect_grep run.txt "^Warning: $WORK/home/$dir/$left: a staging folder without its run's lock, as a build before such locks or a rename leaves one \(or with its lock open to more users\)\. A run cannot tell it from a folder another user filled and gave the name, so it leaves it alone with what it holds \(a commit cut short, and what it set aside\)(, $WORK/home/$dir/$left/\.fw_run\.aside/[0-9]+ among it, the record of the run before its commit( \(others may have written it: check it before you act on it\))?)?\. These of its commit's files stay in $WORK/home/$dir, no run's to remove \(remove those you do not want, then the staging folder\): "
    # Followed as it says: what it names, in its order, then the staging
    # folder.
    remove_named $OTHER "$WORK/home/$dir/$left" "the staging folder"
    member $OTHER rm -rf "home/$dir/$left"
    # (The record lists the folders a run made: these were vl5's.)
    same_set() {
      diff -r -x .fw_run.outputs ref home/$dir >diff.txt 2>&1 || fail "home/$dir is not as ref: $(head -3 diff.txt)"
      [ "$(cd home/$dir && find . | sort)" = "$(cd ref && find . | sort)" ] ||
        fail "the entries of home/$dir are not those of ref: $(cd home/$dir && find . | sort | comm -23 - <(cd "$WORK/ref" && find . | sort) | head -5)"
    }
    same_set
    run 0 "${own[@]}" "$FW" "${VL4[@]}" "$WORK/home/$dir"
    grep -q '^Warning' run.txt && fail "said after the remedy: $(grep '^Warning' run.txt)"
    same_set
  done <<EOF
    early 002 10
    late  002 68
    plain 022 10
EOF

  # Other's fw_run killed in its commit in a team folder (2775) of group
  # 4242, both users members, under umask 002 (its staging folder opened
  # to the group for its commit): nobody's run repairs it, says so in one
  # line and writes its set; other's run then writes its own and says
  # nothing.
  group_folder team 2775
  other_team=(setpriv --reuid=$OTHER --regid=$OTHER --groups=$GROUP bash -c 'umask 002 && exec "$@"' _)
  nobody_team=(setpriv --reuid=$NOBODY --regid=$NOBODY --groups=$GROUP bash -c 'umask 002 && exec "$@"' _)
  stop="$(after_journal 10 vl5 "$FW" "${VL4[@]}" OUT)"
  for way in repaired; do
    case_name="other's fw_run killed in its commit in a team folder, nobody's run, then $way"
    dir="$WORK/team/$way"
    run 0 "${other_team[@]}" "$FW" "${VL5[@]}" "$dir"
    killed "$stop" "${other_team[@]}" "$FW" "${VL4[@]}" "$dir"
    stage="$(cd "$dir" && ls -A | grep '^\.fw_run\.stage\.')"
    [ -n "$stage" ] || { fail "the killed run left no staging folder: $(hidden "$dir")"; continue; }
    run 0 "${nobody_team[@]}" "$FW" "${VL4[@]}" "$dir"
    expect_grep run.txt "^Repaired $dir: (finished|undid) the commit of [0-9]+ files of a run of uid $OTHER that ended \(process [0-9]+\)$"
    # team_set: the folder holds vl4's set alone, nothing hidden but the
    # record.
    team_set() {
      diff -r -x .fw_run.outputs ref "$dir" >diff.txt 2>&1 || fail "$dir is not vl4's set: $(head -3 diff.txt)"
      [ "$(cd "$dir" && find . ! -name .fw_run.outputs | sort)" = "$(cd ref && find . ! -name .fw_run.outputs | sort)" ] ||
        fail "the entries of $dir are not those of ref: $(cd "$dir" && find . | sort | comm -23 - <(cd "$WORK/ref" && find . | sort) | head -5)"
    }
    [ ! -e "$dir/$stage" ] || fail "$dir/$stage is still there"
    team_set
    run 0 "${other_team[@]}" "$FW" "${VL4[@]}" "$dir"
    grep -q -E '^(Warning|Repaired)' run.txt && fail "said: $(grep -E '^(Warning|Repaired)' run.txt)"
    team_set
  done

  # A run refused at the folder (nobody's staging folder that cannot be
  # looked into), beside a lock file of nobody's run that ended (as a run
  # killed before its staging folder leaves), names none of other's
  # outputs as left by a commit.
  case_name="a run refused beside a lone lock file names none of its own outputs"
  dir="$WORK/team/refused"
  run 0 "${other_team[@]}" "$FW" "${VL4[@]}" "$dir"
  p=$(free_pid)
  member $NOBODY bash -c "mkdir -m 700 '$dir/.fw_run.stage.$p-abcdef' && touch '$dir/.run.~$((p - 1))-1.lock'" ||
    fail "could not plant nobody's folder and lock file"
  run 1 "${other_team[@]}" "$FW" "${VL4[@]}" "$dir"
  expect_grep run.txt "^fw_run: $dir/\.fw_run\.stage\.$p-abcdef: a staging folder"
  grep -q '^Warning' run.txt && fail "warned: $(grep '^Warning' run.txt | cut -c1-300)"
  # Nor once it goes ahead, beside that lock file, nobody's notes and
  # nobody's asm2_run outputs.
  member $NOBODY rmdir "$dir/.fw_run.stage.$p-abcdef" || fail "could not remove nobody's folder"
  member $NOBODY bash -c "echo n >'$dir/NOTES.txt'"
  run 0 "${nobody_team[@]}" "$ASM" "${A[@]}" --out "$dir/x.sof"
  run 0 "${other_team[@]}" "$FW" "${VL4[@]}" "$dir"
  grep -q '^Warning' run.txt && fail "warned: $(grep '^Warning' run.txt | cut -c1-300)"

  # Another member's output that this user may not read, as the record
  # lists it, is kept and said as not read, not as changed, with whose it
  # is and that no later run removes it (the record is replaced).
  case_name="another member's output that nobody may not read is kept, said as such"
  dir="$WORK/team/unreadable"
  run 0 "${other_team[@]}" "$FW" "${VL5[@]}" "$dir"
  member $OTHER chmod 600 "$dir/frames/CNT_FW.bin"
  run 0 "${nobody_team[@]}" "$FW" "${VL4[@]}" "$dir"
  expect_grep run.txt "^Warning: .*\. These of uid $OTHER's stay, which this user may not read, so they were not compared: $dir/frames/CNT_FW\.bin\. This run's record replaces the one that listed them, so no later run removes them: that user may remove them; or write the outputs into another folder$"
  [ -f "$dir/frames/CNT_FW.bin" ] || fail "the file nobody may not read is gone"
fi

if [ "$PART" = journals ]; then
  umask 022
  run 0 "$ASM" "${A[@]}" --out refA/x.sof
  pid="$(free_pid)"
  # killed_in <folder>: other's asm2_run of B over A's outputs killed once
  # its journal is in place there, the journal then made group-writable
  # by other; $journal is its path, $dead its run's number.
  killed_in() {
    run 0 "${as_member[@]}" "$ASM" "${A[@]}" --out "$1/x.sof"
    killed "$(after_journal 1 refA "$ASM" "${B[@]}" --out OUT/x.sof)" "${as_member[@]}" "$ASM" "${B[@]}" --out "$1/x.sof"
    journal="$(compgen -G "$1/.journal.~*.journal")"
    dead="$(echo "$journal" | sed -E 's/.*\.~([0-9]+)-.*/\1/')"
    [ -n "$journal" ] || fail "the killed run left no journal in $1: $(hidden "$1")"
    member $OTHER chmod g+rw "$journal"
  }

  case_name="other's group-writable journal in a team folder, made by nobody to name other's private folder"
  group_folder team 2775
  mkdir -m 700 vpriv && chown $OTHER:$OTHER vpriv
  member $OTHER bash -c 'umask 077 && : >"$1"' _ "vpriv/.run.~$pid-1.lock"
  killed_in team
  # Nobody writes into the journal (its group may), in place: a line that
  # names ../vpriv as another folder of the commit, after the folder's.
  member $NOBODY bash -c 'text="$(awk '\''{ print } /^folder\t/ { print "with\t../vpriv" }'\'' "$1")" && printf "%s\n" "$text" >"$1"' \
    _ "$journal" || fail "nobody could not write into the journal"
  grep -q -P '^with\t\.\./vpriv$' "$journal" || fail "the journal names no other folder: $(head -4 "$journal")"
  run 0 "${as_member[@]}" "$ASM" "${A[@]}" --out "$WORK/team/x.sof"
  [ -e "vpriv/.run.~$pid-1.lock" ] || fail "the run reached vpriv (the lock file there is gone)"
  [ -e "$journal" ] || fail "the journal was not left alone"
  expect_grep run.txt "^Warning: $WORK/team/\.journal\.~$dead-[0-9]+\.journal: a commit journal of this user's that others may write, and that names another folder \($WORK/vpriv\)\. Such a journal speaks for its own folder alone, so a run leaves it alone with the files it names, and its commit undecided\. Once you have no use for that commit's files, remove it; the next run then removes them\.$"
  asm_outputs team refA

  # A commit over two folders (a SOF that is a link into other's own lb):
  # other's journal in the team folder la made group-writable, nobody
  # adds an undo mark to it; other's run into lb decides nothing from it,
  # refused naming it and what to do, and lb keeps the new SOF.
  case_name="other's group-writable journal in a team folder decides nothing for other's own folder of the commit"
  group_folder la 2775
  mkdir -m 755 lb && chown $OTHER:$OTHER lb
  member $OTHER ln -s ../lb/real.sof la/pr.sof
  run 0 "${as_member[@]}" "$ASM" "${A[@]}" --out "$WORK/la/pr.sof"
  killed unlink:11 "${as_member[@]}" "$ASM" "${B[@]}" --out "$WORK/la/pr.sof"
  shared="$(compgen -G "la/.journal.~*.journal")"
  [ -n "$shared" ] && [ -n "$(compgen -G "lb/.journal.~*.journal")" ] ||
    fail "the killed run left no journal in both folders: $(hidden la) / $(hidden lb)"
  cp lb/real.sof new.sof
  member $OTHER chmod g+rw $shared
  member $NOBODY bash -c 'printf "undo\t8\n" >>"$1"' _ "$shared" || fail "nobody could not write into the journal"
  run 1 "${as_member[@]}" "$ASM" "${A[@]}" --out "$WORK/lb/other.sof"
  expect_grep run.txt "it spans the folder $WORK/la too, whose journal $WORK/$shared others may write, so it decides nothing for $WORK/lb\. Once that commit's files in $WORK/la are as you want them, remove it \(rm $WORK/$shared\), then run again\.$"
  cmp -s lb/real.sof new.sof || fail "lb/real.sof is no longer the new SOF"
  # Followed: lb's own journal decides, and the commit is finished there.
  member $OTHER rm "$WORK/$shared" || fail "could not remove $shared"
  run 0 "${as_member[@]}" "$ASM" "${A[@]}" --out "$WORK/lb/other.sof"
  cmp -s lb/real.sof new.sof || fail "after the remedy lb/real.sof is no longer the new SOF"

  case_name="other's group-writable journal in a sticky group folder, grown by nobody past what a run reads of it"
  group_folder sticky 3777
  killed_in sticky
  kept="$(cd sticky && ls -A | grep -E "\.~$dead-[0-9]+\.(tmp|old)$" | sort)"
  [ -n "$kept" ] || fail "the killed run left no temporary file or kept copy"
  member $NOBODY truncate -s 70000 "$journal" || fail "nobody could not grow the journal"
  run 0 "${as_member[@]}" "$ASM" "${A[@]}" --out "$WORK/sticky/x.sof"
  [ "$(cd sticky && ls -A | grep -E "\.~$dead-[0-9]+\.(tmp|old)$" | sort)" = "$kept" ] ||
    fail "what the journal left alone names went: $(echo $kept) is now $(cd sticky && ls -A | grep -E "\.~$dead-" | tr '\n' ' ')"
  expect_grep run.txt "^Warning: $WORK/sticky/\.journal\.~$dead-[0-9]+\.journal: a commit journal of this user's that others may write, so none a run wrote as it is\. A run leaves it alone with the files it names, and its commit undecided\. Once you have no use for that commit's files, remove it; the next run then removes them\.$"
  asm_outputs sticky refA

  # An entry at a journal's name in a team folder. Nobody's, where nobody's
  # commit could reach other's files: the run is refused, naming what it
  # is. Other's own: refused naming what it is and how to remove it; done
  # as it says (the command in its parentheses), the next run writes its
  # set.
  n=0
  mkdir away && chown $OTHER away
  while read -r who kind named; do
    case_name="$who's $kind at a journal's name in a team folder"
    n=$((n + 1))
    dir="g$n"
    group_folder "$dir" 2775
    at="$dir/.journal.~$pid-1.journal"
    uid=$NOBODY
    [ "$who" = other ] && uid=$OTHER
    case $kind in
      # (A folder holding a file, which neither rm nor rmdir removes.)
      folder*) member $uid mkdir "$at" && member $uid touch "$at/notes" ;;
      fifo) member $uid mkfifo "$at" ;;
      socket) member $uid perl -MIO::Socket::UNIX -e \
        'IO::Socket::UNIX->new(Type => SOCK_STREAM(), Local => $ARGV[0]) or die "$ARGV[0]: $!\n"' "$at" ;;
    esac
    run 1 "${as_member[@]}" "$ASM" "${A[@]}" --out "$WORK/$dir/x.sof"
    if [ "$who" = nobody ]; then
      expect_grep run.txt " $WORK/$dir/\.journal\.~$pid-1\.journal: $named named as a commit journal, which belongs to another user, "
      continue
    fi
    full="$WORK/$at"
    case $kind in
      folder*) expect_grep run.txt " $full: is a folder, where a commit journal may be, and no run writes into $WORK/$dir while it is there\. Check what it holds, then remove it \(rm -r $full\) or move it out of $WORK/$dir\.$" ;;
      *) expect_grep run.txt " $full: is $named, where a commit journal may be, and no run writes into $WORK/$dir while it is there\. Remove it \(rm $full\)\.$" ;;
    esac
    # Followed: the removal it gives, or the folder moved out.
    if [ "$kind" = "folder-moved" ]; then
      remedy="mv $full $WORK/away/moved-$n"
    else
      remedy="$(sed -n -E 's/.*\((rm [^)]*)\).*/\1/p' run.txt)"
    fi
    [ -n "$remedy" ] || fail "no remedy to follow"
    member $OTHER $remedy || fail "\"$remedy\" failed"
    run 0 "${as_member[@]}" "$ASM" "${A[@]}" --out "$WORK/$dir/x.sof"
    asm_holds "$dir" refA
  done <<EOF
    nobody folder       a folder
    nobody fifo         a FIFO
    nobody socket       a socket
    other  folder       a folder
    other  folder-moved a folder
    other  fifo         a FIFO
    other  socket       a socket
EOF
fi

finish "what runs leave alone stays, and is said with what to do" run.txt
