#!/usr/bin/env bash
# The setups that teams and desktops use every day, run as two users: a run
# goes through a link or into a pipe that only its own user, root or the
# folder's owner can have put there, and refuses one that any other user of
# a shared folder may have put there. A is asm2_run of varlo_pr with the PR
# knobs; fw_run writes vl4 (or vl5); assemble_project runs the PR design as
# a project, in a tclsh of the user's. "other" (uid 65533, no passwd entry,
# its own private group) is the user who runs, in group 4242 as well;
# "nobody" is uid 65534, also in group 4242, and a third user uid 65532.
# Each part runs as root, which acts as them (skipped otherwise). In parts:
#   - links: one table of setups (other's own 775 folder of its private
#     group, a team folder of root's, a team folder of nobody's in a folder
#     only root writes into, a sticky folder, a link higher up the way, and
#     root's run into a folder of other's) against who made the link (to
#     the output folder, at the SOF's path, to a SOF not made yet) or the
#     pipe (at the SOF's path, at fw_run's manifest): written, where the
#     link leads (a SOF not made yet made there) or to the
#     pipe's reader, or refused, naming the link or pipe and its maker,
#     with nothing written anywhere and nothing read from the pipe;
#   - remedies: the remedy that each refusal gives, followed, makes the run
#     work: the path the link leads to, given instead; the user's own
#     folder made private (chmod go-w) with nobody's link in it; the pipe
#     made in a folder only the user writes into; another user's pipe
#     opened by the user's shell and given as /dev/fd/3;
#   - modes: members taking turns in a team folder, one of them first
#     under umask 077 (007 for fw_run): another member's output gives its
#     mode to no new one (asm2_run, fw_run, its manifest, assemble_project),
#     the user's own made private stays so;
#     other's SOF in a team folder, given g+w by other, keeps it
#     when the next run replaces it (nobody, of the group, writes it); fw_run
#     under umask 002 writes its record 0644, so vl5 then vl4 into other's
#     own folder leaves what vl4 alone leaves, and so it does where other
#     gave the record g+w or a second name (cp -al) there; a commit killed
#     in other's own folder and copied (cp -a) is decided in the copy, and
#     one backed up with cp -al refuses fw_run, naming the two names, until
#     the backup is gone; one killed in other's own folder and then opened
#     to the group that shares the folder (chmod -R g+w) is repaired, and
#     one opened to others is left alone and said so; a record other made
#     private stays so;
#   - turns: one table of users taking turns with fw_run in one folder:
#     members of a team (umask 002) in a team folder of root's, and root
#     after uid 1000 in that user's own folder, each end with exactly
#     their run's set and record; another user's record in a sticky folder
#     is left alone and said, and a damaged one that others may write is
#     said, with the files it lists that stay;
#   - stays: members in turn (65532 on umask 002, 65533 on 022 in a team
#     folder; root after 65533 in 65533's own folder), the last run
#     offered files of the other's it may not remove: said with whose they
#     are and the steps that work for that user, each followed literally,
#     ending with exactly one set; another member's record this user may
#     not read (a run under umask 077) is left, said with the step that
#     lets the next run take it, which then does, saying in one line the
#     files of that member's it may not read, whose they are and that no
#     later run removes them; that member's folders made under umask 077
#     refuse the other's run, and the steps said, followed, end each
#     member's later runs with exactly its set (the folders a run made
#     beside a record it could not read go once empty);
#   - kills: a member's asm2_run, assemble_project or fw_run killed in its
#     commit (or before its journal is in place, its temporary files and
#     the second names of the other member's outputs left) while it
#     replaces the other member's outputs in a team folder:
#     the next run of either member decides that commit (fw_run's, staged
#     in a folder for its user alone, the killed member's, the other told
#     so), says so in one line and ends with exactly its own set, and so
#     does the other's after it; a co-user's folder swapped in where the
#     killed commit had still to set a file aside makes the repair take the
#     commit back, or move nothing, and refuse the run, the file untouched,
#     saying to put back what was moved there;
#   - words: `flock OUTDIR fw_run ... OUTDIR` (the lock passed on to the
#     run) gives no warning of the lock; held by flock itself (-o) it warns
#     that the run writes without the folder's lock, and no more.
# Usage: team_setups_test.sh <asm2_run> <fw_run> <stop shim> <samples folder> <part>
#          <tcl package folder> <tclsh and its words...>
source "$(dirname "$0")/runs_start.sh" "$@"
source "$(dirname "$0")/runs_common.sh"
TCLDIR="${6-}"
TCLSH=("${@:7}")
[ ${#TCLSH[@]} -gt 0 ] || TCLSH=(tclsh8.6)
case_name="the first runs"

THIRD=65532

needs_other_users
chmod 755 "$WORK"
umask 022
mkdir -m 1777 wd

# The readers started in the background end with the script, whatever ends
# it.
background=()
trap 'for pid in "${background[@]}"; do kill "$pid" 2>/dev/null; done; rm -rf "$WORK"' EXIT
# ended <pid>: the background process ended and waited for.
ended() {
  kill "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}
# catching <uid> <pipe>: that user's process reads the pipe into caught
# (reading, runs_common.sh).
catching() {
  rm -f caught && touch caught
  reading "$1" "$2" caught
}
# read_whole: the reader, ended once the writer has closed the pipe.
read_whole() {
  local i
  for i in $(seq 100); do kill -0 $reader 2>/dev/null || break; sleep 0.05; done
  ended $reader
  return 0
}
# Other's runs (as member, runs_common.sh), for `run`.
as_other=(setpriv --reuid=$OTHER --regid=$OTHER --groups=$GROUP)
# as_user <uid> <program and arguments...>: as member (runs_common.sh);
# root as itself.
as_user() {
  local uid="$1"
  shift
  if [ "$uid" = 0 ]; then "$@"; else member "$uid" "$@"; fi
}
# who <uid>: the user as a refusal names them (an extended regex).
who() {
  case $1 in
    $NOBODY) echo "nobody \\(uid $NOBODY\\)" ;;
    *) echo "uid $1" ;;
  esac
}
# team_folder <folder> <uid>: a team folder of that user's, of group 4242
# (2775).
team_folder() {
  mkdir "$1" && chown "$2:$GROUP" "$1" && chmod 2775 "$1"
}
# says <text>: a line of run.txt holds the text.
says() {
  grep -q -F -- "$1" run.txt || fail "no line holds \"$1\": $(tail -2 run.txt)"
}

# pr_project: the PR design as a project whose SOF is out/x.sof in the
# working folder, and assemble.tcl, which runs it there (exit 0 when it
# answers a handle); $tcl is the command that runs it (assemble_project).
pr_project() {
  mkdir pr
  cp "$SAMPLES/designs/varlo_pr.design" "$SAMPLES/designs/varlo_intents.design" pr/
  printf 'name: "pr"\nactive_revision: "pr"\npart: "VX100F25A1"\ndesign: "varlo_pr.design"\nsof: "x.sof"\n' >pr/pr.project
  cat >assemble.tcl <<'EOF'
lappend auto_path [lindex $argv 0]
package require ::fenwyx::asm2
namespace import ::fenwyx::asm2::*
fwhost::set_device_db [file join [file dirname [lindex $argv 0]] samples ddb]
fwhost::install_accessor
load_devices
fwhost::open_project [lindex $argv 1]
open_project_data
exit [expr {[assemble_project] >= 0 ? 0 : 1}]
EOF
  chmod -R go-w pr assemble.tcl
  tcl=(env -u LD_LIBRARY_PATH "${TCLSH[@]}" "$WORK/assemble.tcl" "$TCLDIR" "$WORK/pr/pr.project")
}

if [ "$PART" = links ]; then
  umask 002
  run 0 "$ASM" "${A[@]}" --out "$WORK/refA/x.sof"
  run 0 "$FW" "${VL4[@]}" "$WORK/refvl4"
  run 0 "$FW" --manifest "$WORK/refvl4" "$WORK/refman.txt"
  pr_project
  mkdir reft && run 0 env -C reft "${tcl[@]}"

  # lay_out <setup>: the setup's folders in $c; $holder is the folder that
  # holds the link or the pipe, $dest the folder where the link "out" leads
  # ($leads, what it holds; $via, the way from $holder to $dest through
  # it), $runner the user who runs. Unless the setup says otherwise, the
  # link leads to scratch/out, a folder of other's.
  lay_out() {
    c="$WORK/c$n"
    mkdir -m 755 "$c"
    runner=$OTHER
    dest="$c/scratch/out" leads="$c/scratch/out" via=out
    case $1 in
      own)
        # Other's ~/work, made under umask 002: its private group may write
        # into it.
        mkdir -m 755 "$c/home" && chown $OTHER:$OTHER "$c/home"
        member $OTHER mkdir -m 775 "$c/home/work" "$c/home/work/run1"
        holder="$c/home/work" dest="$c/home/work/run1" leads=run1 ;;
      team)
        # Root's team folder.
        team_folder "$c/proj" 0
        holder="$c/proj" ;;
      owners | loose)
        # Nobody's team folder, in a folder only root writes into (owners)
        # or in a sticky one (loose).
        top_mode=755
        [ $1 = owners ] || top_mode=1777
        mkdir -m $top_mode "$c/top"
        team_folder "$c/top/team" $NOBODY
        holder="$c/top/team" ;;
      sticky)
        mkdir -m 1777 "$c/tmp"
        holder="$c/tmp" ;;
      up)
        # The link in a sticky folder leads to root's team folder, where
        # other's run1 is: the SOF is <sticky>/out/run1/x.sof.
        mkdir -m 1777 "$c/tmp" && team_folder "$c/grp" 0
        member $OTHER mkdir "$c/grp/run1"
        holder="$c/tmp" dest="$c/grp/run1" leads="$c/grp" via=out/run1 ;;
      home)
        # Root runs into other's folder (755, in a folder only root writes
        # into), through other's link there.
        mkdir -m 755 "$c/top" && mkdir -m 755 "$c/top/home" && chown $OTHER:$OTHER "$c/top/home"
        member $OTHER mkdir "$c/top/home/run1"
        holder="$c/top/home" dest="$c/top/home/run1" leads=run1 runner=0 ;;
    esac
    if [ "$dest" = "$c/scratch/out" ]; then
      mkdir -m 755 "$c/scratch" && chown $OTHER:$OTHER "$c/scratch" && member $OTHER mkdir "$c/scratch/out"
    fi
  }
  # plant <maker> <kind>: the maker's dir-link (the link "out" on the way
  # to the output), sof-link (a link at the SOF's path, "cur.sof", to x.sof
  # in $dest, which holds "before"), new-link (a link at the SOF's path,
  # "new.sof", to made.sof in $dest, not made yet) or pipe (at the SOF's
  # path, "p.sof", read by the maker); $at is its path.
  plant() {
    case $2 in
      dir-link) at="$holder/out" && as_user $1 ln -s "$leads" "$at" ;;
      sof-link)
        at="$holder/cur.sof"
        as_user $runner bash -c 'echo before >"$1"' _ "$dest/x.sof"
        as_user $1 ln -s "$leads/x.sof" "$at" ;;
      new-link) at="$holder/new.sof" && as_user $1 ln -s "$leads/made.sof" "$at" ;;
      pipe) at="$holder/p.sof" && as_user $1 mkfifo -m 666 "$at" && catching $1 "$at" ;;
    esac
  }
  # The folders' entries, for "nothing written".
  listing() {
    find "$holder" "$dest" "$WORK/wd" -printf '%p %i %s %y\n' | sort
  }

  # Each case: its number, the setup, the uid of the link's or pipe's maker,
  # its kind, the program that runs (tcl: assemble_project) and whether the
  # run writes through it or is refused.
  while read -r n setup maker kind program outcome; do
    case_name="$program, the $setup setup: a $kind of uid $maker"
    rm -rf wd/* wd/.[!.]*
    lay_out $setup
    plant $maker $kind
    case $program,$kind in
      asm,dir-link) args=("$ASM" "${A[@]}" --out "$holder/$via/x.sof") ref=refA ;;
      asm,*) args=("$ASM" "${A[@]}" --out "$at") ref=refA ;;
      fw,dir-link) args=("$FW" "${VL4[@]}" "$holder/$via") ref=refvl4 ;;
      fw,pipe) args=("$FW" --manifest "$WORK/refvl4" "$at") ;;
      tcl,dir-link) args=(env -C "$holder" "${tcl[@]}") ref=reft/out ;;
    esac
    [ -L "$at" ] || [ -p "$at" ] || fail "no $kind of uid $maker at $at: $(ls -l "$holder")"
    before="$(listing)"
    (cd wd && as_user $runner timeout 120 "${args[@]}" >../run.txt 2>&1)
    code=$?
    if [ $outcome = written ] && [ $code -ne 0 ]; then
      fail "exit code $code, not 0: $(tail -2 run.txt)"
      [ $kind != pipe ] || ended $reader
    elif [ $outcome = written ]; then
      case $kind,$program in
        dir-link,fw) fw_holds "$dest" $ref ;;
        dir-link,*) asm_holds "$dest" $ref ;;
        sof-link,*)
          [ -L "$at" ] || fail "$at is no longer a link: $(ls -l "$at")"
          cmp -s "$dest/x.sof" refA/x.sof || fail "$dest/x.sof is not the SOF: $(head -c 20 "$dest/x.sof")" ;;
        new-link,*)
          [ -L "$at" ] || fail "$at is no longer a link: $(ls -l "$at")"
          cmp -s "$dest/made.sof" refA/x.sof || fail "$dest/made.sof is not the SOF" ;;
        pipe,asm) read_whole && cmp -s caught refA/x.sof || fail "the reader got $(stat -c %s caught) bytes, not the SOF" ;;
        pipe,fw) read_whole && cmp -s caught refman.txt || fail "the reader got $(stat -c %s caught) bytes, not the manifest" ;;
      esac
    else
      [ $code -eq 1 ] || fail "exit code $code, not 1: $(tail -2 run.txt)"
      # (fw_run names its manifest "the manifest <path> could not be written: ...")
      case $kind in
        pipe) expect_grep run.txt "$at(:| could not be written:) is a pipe of another user's, $(who $maker), in $holder, a folder other users may write into: a run does not write into it" ;;
        *) expect_grep run.txt "$at: is a symbolic link of another user's, $(who $maker), in $holder, a folder other users may write into: a run does not follow it" ;;
      esac
      if [ $kind = pipe ]; then
        ended $reader
        [ -s caught ] && fail "the pipe's reader got $(stat -c %s caught) bytes"
      fi
      [ "$(listing)" = "$before" ] || fail "written: $(diff <(echo "$before") <(listing) | grep '^[<>]' | head -3)"
      [ $kind != sof-link ] || [ "$(cat "$dest/x.sof")" = before ] || fail "$dest/x.sof was written"
    fi
  done <<EOF
    1 own    $OTHER  dir-link asm written
    2 own    $OTHER  dir-link fw  written
    3 own    $OTHER  dir-link tcl written
    4 own    $OTHER  sof-link asm written
   36 own    $OTHER  new-link asm written
   37 team   $OTHER  new-link asm written
   38 team   $NOBODY new-link asm refused
    5 own    $OTHER  pipe     asm written
    6 own    $OTHER  pipe     fw  written
    7 team   0       dir-link asm written
    8 team   0       dir-link fw  written
    9 team   0       dir-link tcl written
   10 team   $OTHER  dir-link asm written
   11 team   $OTHER  sof-link asm written
   12 team   $OTHER  pipe     asm written
   13 team   $NOBODY dir-link asm refused
   14 team   $NOBODY dir-link tcl refused
   15 team   $NOBODY sof-link asm refused
   16 team   $NOBODY pipe     asm refused
   17 team   $NOBODY pipe     fw  refused
   18 owners $NOBODY dir-link asm written
   19 owners $NOBODY dir-link fw  written
   20 owners $NOBODY pipe     asm written
   21 owners $THIRD  dir-link asm refused
   22 owners $THIRD  pipe     asm refused
   23 loose  $NOBODY dir-link asm refused
   24 sticky $OTHER  dir-link asm written
   25 sticky $OTHER  dir-link fw  written
   26 sticky 0       dir-link asm written
   27 sticky 0       pipe     asm written
   28 sticky $NOBODY dir-link asm refused
   29 sticky $NOBODY dir-link fw  refused
   30 sticky $NOBODY pipe     asm refused
   31 up     0       dir-link asm written
   32 up     0       dir-link fw  written
   33 up     $NOBODY dir-link asm refused
   34 home   $OTHER  dir-link asm written
   35 home   $OTHER  dir-link fw  written
EOF
fi

if [ "$PART" = remedies ]; then
  run 0 "$ASM" "${A[@]}" --out "$WORK/refA/x.sof"
  mkdir -m 755 home && chown $OTHER:$OTHER home
  team_folder proj 0
  # other_run <expected exit code> <program and arguments...>: other's run
  # (as `run`) in wd, emptied first; a refused one (exit 1) writes nothing
  # there.
  other_run() {
    rm -rf wd/* wd/.[!.]*
    run "$1" "${as_other[@]}" env -C "$WORK/wd" "${@:2}"
    [ "$1" != 1 ] || [ -z "$(ls -A wd)" ] || fail "the refused run wrote into wd: $(ls -A wd | tr '\n' ' ')"
  }
  link_refusal="is a symbolic link of another user's, nobody (uid $NOBODY)"
  pipe_refusal="is a pipe of another user's, nobody (uid $NOBODY)"
  shared=", a folder other users may write into:"

  case_name="nobody's link in root's team folder: the path it leads to, given instead"
  member $OTHER mkdir -p home/scratch/out
  member $NOBODY ln -s ../home/scratch/out proj/out
  other_run 1 "$ASM" "${A[@]}" --out "$WORK/proj/out/x.sof"
  says "$WORK/proj/out: $link_refusal, in $WORK/proj$shared a run does not follow it (any of them may have put it there); give the path it leads to instead ($WORK/home/scratch/out)"
  grep -q -F 'chmod go-w' run.txt && fail "told to make root's folder private: $(grep -F 'chmod go-w' run.txt)"
  [ -z "$(ls -A home/scratch/out)" ] || fail "written through the link: $(ls -A home/scratch/out)"
  other_run 0 "$ASM" "${A[@]}" --out "$WORK/home/scratch/out/x.sof"
  asm_holds home/scratch/out refA

  case_name="nobody's link in other's own folder of group $GROUP, made while it was open: the folder made private"
  member $OTHER bash -c 'mkdir home/work && chgrp "$1" home/work && chmod 2775 home/work && mkdir home/work/run1' _ $GROUP
  member $NOBODY ln -s run1 home/work/out
  other_run 1 "$ASM" "${A[@]}" --out "$WORK/home/work/out/x.sof"
  says "$WORK/home/work/out: $link_refusal, in $WORK/home/work$shared a run does not follow it (any of them may have put it there); give the path it leads to instead ($WORK/home/work/run1), or make $WORK/home/work private (chmod go-w $WORK/home/work)"
  member $OTHER chmod go-w "$WORK/home/work"
  other_run 0 "$ASM" "${A[@]}" --out "$WORK/home/work/out/x.sof"
  asm_holds home/work/run1 refA

  # Nobody's pipe in root's team folder, read by nobody: refused, and
  # either remedy given then works.
  pipe_refused() {
    [ -p proj/p.sof ] || member $NOBODY mkfifo -m 666 proj/p.sof
    catching $NOBODY proj/p.sof
    other_run 1 "$ASM" "${A[@]}" --out "$WORK/proj/p.sof"
    says "$WORK/proj/p.sof: $pipe_refusal, in $WORK/proj$shared a run does not write into it (any of them may have put it there); make the pipe in a folder only you may write into, or open it yourself and give the run its descriptor (/dev/fd/"
    ended $reader
    [ -s caught ] && fail "the pipe's reader got $(stat -c %s caught) bytes"
  }
  case_name="nobody's pipe in root's team folder: other's pipe in a folder only other writes into"
  pipe_refused
  member $OTHER bash -c 'mkdir -m 755 home/private && mkfifo home/private/p.sof'
  catching $OTHER home/private/p.sof
  other_run 0 "$ASM" "${A[@]}" --out "$WORK/home/private/p.sof"
  read_whole
  cmp -s caught refA/x.sof || fail "the reader got $(stat -c %s caught) bytes, not the SOF"

  case_name="nobody's pipe in root's team folder: opened by other's shell, given as /dev/fd/3"
  pipe_refused
  catching $NOBODY proj/p.sof
  other_run 0 bash -c '"${@:2}" 3>"$1"' _ "$WORK/proj/p.sof" "$ASM" "${A[@]}" --out /dev/fd/3
  read_whole
  cmp -s caught refA/x.sof || fail "the reader got $(stat -c %s caught) bytes, not the SOF"
fi

if [ "$PART" = modes ]; then
  # One member's umask narrows no later output of the team's: members take
  # turns in a team folder of root's (2775, group 4242), through each way
  # outputs are written (asm2_run's set, fw_run's commit, fw_run's
  # manifest as a file written alone, assemble_project in tclsh). Each
  # turn, "<uid>/<umask>" or "<uid>/chmod600" (that user makes the files
  # private), gives the files the mode that follows it: another member's
  # file gives its mode to no new one (the new file is as the writer's
  # umask makes it), the user's own keeps its mode, and every file keeps
  # the folder's group. (fw_run's first turn is under umask 007: under 077
  # the folders it makes would keep the group out.)
  pr_project
  while read -r n writer first; do
    dir=$WORK/umasks$n
    team_folder $dir 0
    case $writer in
      asm) args=("$ASM" "${A[@]}" --out $dir/x.sof) files=$dir ;;
      fw) args=("$FW" "${VL4[@]}" $dir) files=$dir ;;
      manifest) run 0 "$FW" "${VL4[@]}" $WORK/man && args=("$FW" --manifest $WORK/man $dir/manifest.txt) files=$dir ;;
      tcl) team_folder $dir/out 0 && args=(env -C $dir "${tcl[@]}") files=$dir/out ;;
    esac
    for turn in $OTHER/$first/$(printf '%#o' $((0666 & ~0$first))) $THIRD/002/0664 $OTHER/002/0664 \
      $OTHER/chmod600/0600 $OTHER/002/0600; do
      IFS=/ read -r uid how want <<<"$turn"
      case_name="$writer in a team folder, after uid $OTHER under umask $first: the turn $uid/$how"
      if [ $how = chmod600 ]; then
        find $files -type f ! -name .fw_run.outputs -exec setpriv --reuid=$uid --regid=$uid --clear-groups chmod 600 {} +
      else
        # fw_run writes over a manifest only, and cannot tell one it may not
        # read: uid $OTHER follows the refusal's step and makes its own
        # readable to the group (its mode goes to no new file all the same).
        if [ $writer = manifest ] && [ $uid = $THIRD ] && [ "$(stat -c %u $dir/manifest.txt)" = $OTHER ]; then
          run 1 setpriv --reuid=$uid --regid=$uid --groups=$GROUP "${args[@]}"
          expect_grep run.txt "cannot be read to tell whether it is a manifest .*its owner, .*uid $OTHER.*, makes it readable to you or removes it"
          member $OTHER chmod g+r $dir/manifest.txt
        fi
        run 0 setpriv --reuid=$uid --regid=$uid --groups=$GROUP bash -c 'umask '$how' && exec "$@"' _ "${args[@]}"
      fi
      got="$(find $files -type f ! -name .fw_run.outputs -printf '%p %u %g %#m\n' | grep -v " $uid $GROUP $want\$")"
      [ -z "$got" ] || fail "not of uid $uid, group $GROUP and mode $want: $(echo "$got" | head -3 | tr '\n' ' ')"
    done
  done <<EOF
    1 asm      077
    2 fw       007
    3 manifest 077
    4 tcl      077
EOF

  case_name="other's x.sof in root's team folder, given g+w, replaced"
  team_folder team 0
  run 0 "${as_other[@]}" "$ASM" "${A[@]}" --out "$WORK/team/x.sof"
  [ "$(stat -c '%u %g %#a' team/x.sof)" = "$OTHER $GROUP 0644" ] || fail "the first x.sof: $(stat -c '%u %g %#a' team/x.sof)"
  member $OTHER chmod g+w team/x.sof
  run 0 "${as_other[@]}" "$ASM" "${A[@]}" --out "$WORK/team/x.sof"
  [ "$(stat -c '%u %g %#a' team/x.sof)" = "$OTHER $GROUP 0664" ] ||
    fail "the replaced x.sof has owner, group and mode $(stat -c '%u %g %#a' team/x.sof), not $OTHER $GROUP 0664"
  member $NOBODY bash -c ': >>"$1"' _ team/x.sof 2>/dev/null || fail "nobody, of group $GROUP, cannot write x.sof"

  case_name="other's fw_run under umask 002 in its own folder: vl5, then vl4"
  mkdir -m 755 home && chown $OTHER:$OTHER home
  loose=("${as_other[@]}" bash -c 'umask 002 && exec "$@"' _)
  # (vl4 alone into an empty folder: what the folder must hold)
  run 0 "${loose[@]}" "$FW" "${VL4[@]}" "$WORK/home/ref"
  # record_mode <run> <folder>: the folder's record is 0644 after the run.
  record_mode() {
    [ "$(stat -c %#a "$WORK/home/$2/.fw_run.outputs")" = 0644 ] ||
      fail "after $1, the record has mode $(stat -c %#a "$WORK/home/$2/.fw_run.outputs"), not 0644"
  }
  record_mode vl4 ref
  run 0 "${loose[@]}" "$FW" "${VL5[@]}" "$WORK/home/fw"
  record_mode vl5 fw
  run 0 "${loose[@]}" "$FW" "${VL4[@]}" "$WORK/home/fw"
  record_mode "vl5 and vl4" fw
  fw_holds home/fw home/ref
  case_name="other's fw_run record, made private by other, replaced"
  member $OTHER chmod 600 home/fw/.fw_run.outputs
  run 0 "${loose[@]}" "$FW" "${VL4[@]}" "$WORK/home/fw"
  [ "$(stat -c %#a home/fw/.fw_run.outputs)" = 0600 ] ||
    fail "the record other made private has mode $(stat -c %#a home/fw/.fw_run.outputs) after the run"

  # In other's own folders (775 of its own group under umask 002, or 755),
  # a record that the group may write (as the previous build left it under
  # umask 002, or after chmod -R g+w) or that has a second name (a backup
  # made with cp -al) could only be other's doing: vl4 after vl5 takes it,
  # says nothing, and leaves what vl4 alone leaves. Each case: its number,
  # what other does to the record after vl5, and the umask.
  while read -r n how mask; do
    case_name="other's fw_run under umask $mask in its own folder: vl5, the record $how, then vl4"
    own=("${as_other[@]}" bash -c 'umask '$mask' && exec "$@"' _)
    run 0 "${own[@]}" "$FW" "${VL5[@]}" "$WORK/home/r$n"
    case $how in
      g+w) member $OTHER chmod -R g+w home/r$n ;;
      cp-al) member $OTHER cp -al home/r$n home/r$n.bak ;;
    esac
    run 0 "${own[@]}" "$FW" "${VL4[@]}" "$WORK/home/r$n"
    grep -q '^Warning' run.txt && fail "said: $(grep '^Warning' run.txt)"
    [ "$(cd home/r$n && find . ! -type d | sort)" = "$(cd home/ref && find . ! -type d | sort)" ] ||
      fail "home/r$n holds $(cd home/r$n && find . ! -type d | sort | head -6 | tr '\n' ' ')..."
  done <<EOF
    1 g+w   002
    2 cp-al 002
    3 cp-al 022
EOF

  # A commit killed in other's own folder (775 of its own group under
  # umask 002), the folder copied (cp -a) before the next run: the copy's
  # repair decides the commit there, to one whole set (no other user could
  # have moved its journal there); with a backup made by cp -al, fw_run's
  # repair refuses, naming the journal's two names, until the backup is
  # gone.
  run 0 "$ASM" "${A[@]}" --out "$WORK/refA/x.sof"
  run 0 "$ASM" "${B[@]}" --out "$WORK/refB/x.sof"
  loose=("${as_other[@]}" bash -c 'umask 002 && exec "$@"' _)
  case_name="other's asm2_run killed in its commit, the folder copied with cp -a"
  run 0 "${loose[@]}" "$ASM" "${A[@]}" --out "$WORK/home/k/x.sof"
  killed rename:5 "${loose[@]}" "$ASM" "${B[@]}" --out "$WORK/home/k/x.sof"
  member $OTHER cp -a home/k home/k2
  run 0 "${loose[@]}" "$ASM" "${A[@]}" --out "$WORK/home/k2/y.sof"
  expect_grep run.txt "^Repaired $WORK/home/k2: (finished|undid) the commit of [0-9]+ files"
  rm -f home/k2/y.sof home/k2/y.* && run 0 "${loose[@]}" "$ASM" "${A[@]}" --out "$WORK/home/k2/x.sof"
  asm_holds home/k2 refA

  case_name="other's fw_run killed in its commit, the folder copied with cp -a, then with cp -al"
  run 0 "${loose[@]}" "$FW" "${VL5[@]}" "$WORK/home/f"
  killed rename:9 "${loose[@]}" "$FW" "${VL4[@]}" "$WORK/home/f"
  member $OTHER cp -a home/f home/f2
  member $OTHER cp -al home/f home/f.bak
  run 0 "${loose[@]}" "$FW" "${VL4[@]}" "$WORK/home/f2"
  expect_grep run.txt "^Repaired $WORK/home/f2: (finished|undid) the commit of [0-9]+ files"
  fw_holds home/f2 home/ref
  run 1 "${loose[@]}" "$FW" "${VL4[@]}" "$WORK/home/f"
  expect_grep run.txt "\.fw_run\.journal: is a commit journal with 2 names \(a copy made with hard links, or another user's link\), which a repair does not decide from; give it one name"
  # (Removing the journal would lose the record its commit set aside, and
  # with it what the previous run wrote: not offered.)
  grep -q -F 'remove '"$WORK"'/home/f/.fw_run.stage' run.txt && fail "told to remove the journal: $(grep -F remove run.txt)"
  rm -rf home/f.bak
  run 0 "${loose[@]}" "$FW" "${VL4[@]}" "$WORK/home/f"
  expect_grep run.txt "^Repaired $WORK/home/f: (finished|undid) the commit of [0-9]+ files"
  fw_holds home/f home/ref

  # A commit killed in other's own folder, then the write given to more
  # users, before the next run. The group other's folder is open to
  # (chmod -R g+w of a 775 folder) could change the folder's files anyway:
  # asm2_run's repair decides the commit as before, keeps the files' modes,
  # and says nothing more. A journal given a write that reaches further
  # (o+w), fw_run's staging folder given another mode than a run gives it
  # (which a run cannot tell from a folder another user filled and gave
  # the name), and one whose lock file is given the group's write (chmod
  # -R g+w: a lock only its user can take no longer), are left alone, with
  # the files they name, and said to be so with what stays and what to do,
  # while the run writes its outputs; so is a staging folder whose journal
  # other removed by hand, in a folder of its own, while the record of the
  # run before, which its commit set aside, lists files still there. fw_run's names that record, and following the warning
  # (the files that record lists that other does not want removed, then
  # the staging folder) leaves the run's own set alone. Each case: its
  # number, the program, the umask, and the files other gives the write.
  while read -r n prog mask how; do
    case_name="other's $prog under umask $mask killed in its commit, then $how"
    own=("${as_other[@]}" bash -c 'umask '$mask' && exec "$@"' _)
    dir=home/c$n
    if [ $prog = asm2_run ]; then
      run 0 "${own[@]}" "$ASM" "${A[@]}" --out "$WORK/$dir/x.sof"
      killed rename:5 "${own[@]}" "$ASM" "${B[@]}" --out "$WORK/$dir/x.sof"
      left="$(cd $dir && ls -A | grep '^\.journal\.~')"
      again=("$ASM" "${A[@]}" --out "$WORK/$dir/x.sof")
    else
      run 0 "${own[@]}" "$FW" "${VL5[@]}" "$WORK/$dir"
      killed rename:9 "${own[@]}" "$FW" "${VL4[@]}" "$WORK/$dir"
      left="$(cd $dir && ls -A | grep '^\.fw_run\.stage\.')"
      again=("$FW" "${VL4[@]}" "$WORK/$dir")
    fi
    [ -n "$left" ] || { fail "the killed run left no journal or staging folder in $dir"; continue; }
    case $how in
      "chmod -R g+w the folder") member $OTHER chmod -R g+w $dir ;;
      "chmod o+w the journal") member $OTHER chmod o+w $dir/$left ;;
      "chmod -R o+w the staging folder") member $OTHER chmod -R o+w $dir/$left ;;
      "chmod -R g+w the folder, and removes the journal alone")
        member $OTHER chmod -R g+w $dir && member $OTHER rm $dir/$left/.fw_run.journal ;;
      "removes the journal alone") member $OTHER rm $dir/$left/.fw_run.journal ;;
      "chmod 750 the staging folder") member $OTHER chmod 750 $dir/$left ;;
    esac
    run 0 "${own[@]}" "${again[@]}"
    if [[ $how == *g+w* && $prog = asm2_run ]]; then
      grep -q '^Warning' run.txt && fail "said: $(grep '^Warning' run.txt)"
    else
      [ -e $dir/$left ] || fail "$dir/$left was not left alone"
      if [ $prog = asm2_run ]; then
        expect_grep run.txt "^Warning: $WORK/$dir/$left: a commit journal of this user's that others may write, so none a run wrote as it is\. A run leaves it alone with the files it names, and its commit undecided\. Once you have no use for that commit's files, remove it; the next run then removes them\.$"
        asm_outputs $dir refA
      else
        held=" \(a commit cut short, and what it set aside\)"
        [[ $how != *"removes the journal"* ]] || held=" \(what a commit set aside\)"
        why="a staging folder without its run's lock, as a build before such locks or a rename leaves one \(or with its lock open to more users\)\. A run cannot tell it from a folder another user filled and gave the name, so it leaves it alone with what it holds"
        caution=" \(others may have written it: check it before you act on it\)"
        case $how in
          "removes the journal alone")
            why="a staging folder that holds what a commit set aside, the record of the run before among it, but no journal to decide that commit by\. That record is the only list of that run's files still here, so a run leaves the folder alone with what it holds" held="" caution="" ;;
          "chmod -R o+w the staging folder" | "chmod 750 the staging folder")
            # (Other's folder is of other's own group, which the commit
            # opened the staging folder to.)
            why="a staging folder whose mode is none a run gives it \(0700, or 0770 where the group that shares $WORK/$dir may change it\)\. A run cannot tell it from a folder another user filled and gave the name, so it leaves it alone with what it holds" ;;
        esac
        expect_grep run.txt "^Warning: $WORK/$dir/$left: $why$held, $WORK/$dir/$left/\.fw_run\.aside/[0-9]+ among it, the record of the run before its commit$caution\. These of its commit's files stay in $WORK/$dir, no run's to remove \(remove those you do not want, then the staging folder\): "
        record="$(sed -n -E 's|.* ('"$WORK/$dir/$left"'/\.fw_run\.aside/[0-9]+) among it, the record .*|\1|p' run.txt)"
        [ "$(head -1 "$record" 2>/dev/null)" = "# fw_run outputs 2" ] || fail "$record is not vl5's record"
        # As the warning says: what it names, in its order (files, then
        # folders, deepest first).
        sed -n "s|^Warning: $WORK/$dir/$left: .*, then the staging folder): ||p" run.txt | sed 's/, /\n/g' |
          while read -r path; do
            if [ "${path%/}" = "$path" ]; then member $OTHER rm -f "$path"; else member $OTHER rmdir "$path"; fi
          done
      fi
      # Removed as the warning says, the run after says nothing more (and
      # removes the rest of a set).
      member $OTHER rm -rf $dir/$left
      run 0 "${own[@]}" "${again[@]}"
      grep -q '^Warning' run.txt && fail "said after the remedy: $(grep '^Warning' run.txt)"
      if [ $prog = fw_run ]; then
        # (Its record lists the folders a run made: frames/ was vl5's.)
        diff -r -x .fw_run.outputs home/ref $dir >diff.txt 2>&1 || fail "$dir is not as home/ref: $(head -3 diff.txt)"
        [ "$(cd $dir && find . | sort)" = "$(cd home/ref && find . | sort)" ] || fail "the entries of $dir are not those of home/ref"
      else
        asm_holds $dir refA
      fi
      continue
    fi
    expect_grep run.txt "^Repaired $WORK/$dir: (finished|undid) the commit of [0-9]+ files"
    if [ $prog = asm2_run ]; then asm_holds $dir refA; else fw_holds $dir home/ref; fi
  done <<EOF
    1 asm2_run 002 chmod -R g+w the folder
    2 fw_run   002 chmod -R g+w the folder
    3 asm2_run 022 chmod o+w the journal
    4 fw_run   002 chmod -R o+w the staging folder
    5 fw_run   002 chmod -R g+w the folder, and removes the journal alone
    7 fw_run   022 removes the journal alone
    8 fw_run   002 chmod 750 the staging folder
EOF

  # A repair that cannot decide a commit (a file it would replace changed
  # since) tells to remove the journal, with which the staging folder and
  # the record of the run before go: it names that record first. Followed
  # (a copy of the record kept, the journal removed), the next run leaves
  # the staging folder alone while the files that record lists are there.
  case_name="other's fw_run killed in its commit, a file the commit replaces changed since"
  run 0 "${as_other[@]}" "$FW" "${VL5[@]}" "$WORK/home/c6"
  killed rename:9 "${as_other[@]}" "$FW" "${VL4[@]}" "$WORK/home/c6"
  left="$(cd home/c6 && ls -A | grep '^\.fw_run\.stage\.')"
  member $OTHER bash -c 'echo changed >>home/c6/blocks.txt'
  run 1 "${as_other[@]}" "$FW" "${VL4[@]}" "$WORK/home/c6"
  expect_grep run.txt "cannot be finished: .*changed after the run ended.*; first keep a copy of $WORK/home/c6/$left/\.fw_run\.aside/[0-9]+ \(the next run removes it with $WORK/home/c6/$left\): it is the record of the run before that commit, and the files and folders it lists that $WORK/home/c6/\.fw_run\.outputs does not list then stay in $WORK/home/c6, no run's to remove; no run writes into the folder until the journal is gone: .*, remove $WORK/home/c6/$left/\.fw_run\.journal$"
  member $OTHER rm "home/c6/$left/.fw_run.journal"
  run 0 "${as_other[@]}" "$FW" "${VL4[@]}" "$WORK/home/c6"
  expect_grep run.txt "^Warning: $WORK/home/c6/$left: a staging folder that holds what a commit set aside, the record of the run before among it, but no journal to decide that commit by\. "
  [ -d "home/c6/$left/.fw_run.aside" ] || fail "the staging folder went with the record"
fi

if [ "$PART" = turns ]; then
  # (What each data set alone leaves in an empty folder.)
  run 0 "$FW" "${VL4[@]}" "$WORK/refvl4"
  run 0 "$FW" "${VL5[@]}" "$WORK/refvl5"
  # only_set <folder> <data set>: the folder holds that data set's files
  # and folders, byte for byte, and nothing else (the record aside).
  only_set() {
    diff -r -x .fw_run.outputs "$WORK/ref$2" "$1" >diff.txt 2>&1 || fail "$1 is not $2's set: $(head -3 diff.txt)"
  }
  # listed_only <data set> <other data set>: the files the first writes and
  # the second does not, one a line.
  listed_only() {
    comm -23 <(cd "$WORK/ref$1" && find . -type f ! -name .fw_run.outputs | sed 's|^\./||' | sort) \
      <(cd "$WORK/ref$2" && find . -type f | sed 's|^\./||' | sort)
  }
  # folders_only <data set> <other data set>: the folders the first makes
  # and the second does not, deepest first, each ending in "/".
  folders_only() {
    comm -23 <(cd "$WORK/ref$1" && find . -mindepth 1 -type d | sed 's|^\./||' | sort) \
      <(cd "$WORK/ref$2" && find . -mindepth 1 -type d | sed 's|^\./||' | sort) | sort -r | sed 's|$|/|'
  }
  # Users take turns writing fw_run's outputs into one folder; each turn is
  # "<uid>/<umask>/<data set>". Setups: a team folder of root's (2775, group
  # 4242) and uid 1000's own folder (755), the outputs in "fw" there; a
  # sticky team folder of root's (3775) that other's record naming
  # nobody's notes lies in, the outputs in it. Then: "damage", before the
  # last turn, gives the record group write and a malformed last line.
  # Each turn ends with exactly its data set and its own record, but in the
  # sticky folder, where other's record is left alone, said, and no record
  # is written; a damaged record that others may write is said, with the
  # files it lists that stay.
  while read -r n setup then turns; do
    case_name="fw_run's record: $setup folder, $then, turns $turns"
    dir=$WORK/turns$n
    out=$dir/fw
    case $setup in
      team) team_folder $dir 0 ;;
      own1000) mkdir -m 755 $dir && chown 1000:1000 $dir ;;
      sticky)
        team_folder $dir 0 && chmod +t $dir
        out=$dir
        member $NOBODY bash -c 'echo "nobody'\''s notes" >"$1/notes.txt"' _ $dir
        member $OTHER bash -c 'printf "# fw_run outputs 1\nnotes.txt\n" >"$1/.fw_run.outputs"' _ $dir
        record="$(stat -c '%i %u %#a' $dir/.fw_run.outputs) $(sha256sum <$dir/.fw_run.outputs)"
        ;;
    esac
    count=0
    for turn in ${turns//,/ }; do
      count=$((count + 1))
      IFS=/ read -r uid mask data <<<"$turn"
      if [ $then = damage ] && [ $count = $(wc -w <<<"$turns") ]; then
        lines=$(wc -l <$out/.fw_run.outputs)
        as_user "$(stat -c %u $out/.fw_run.outputs)" bash -c 'chmod g+w "$1" && echo "a stray line" >>"$1"' _ $out/.fw_run.outputs
      fi
      case $data in
        vl4) data_set=("${VL4[@]}") ;;
        vl5) data_set=("${VL5[@]}") ;;
      esac
      user=()
      [ $uid = 0 ] || user=(setpriv --reuid=$uid --regid=$uid --groups=$GROUP)
      run 0 "${user[@]}" bash -c 'umask '$mask' && exec "$@"' _ "$FW" "${data_set[@]}" $out
      case $setup-$then in
        sticky-*)
          expect_lines run.txt "^Warning" \
            "Warning: $out/.fw_run.outputs belongs to another user, uid $OTHER, in a sticky folder: this run takes nothing from it and writes no record of its own there"
          [ "$(stat -c '%i %u %#a' $dir/.fw_run.outputs) $(sha256sum <$dir/.fw_run.outputs)" = "$record" ] ||
            fail "other's record changed: $(ls -l $dir/.fw_run.outputs)"
          [ "$(cat $dir/notes.txt 2>&1)" = "nobody's notes" ] || fail "nobody's notes are gone or changed"
          diff -r -x .fw_run.outputs -x notes.txt "$WORK/ref$data" $out >diff.txt 2>&1 ||
            fail "$out is not $data's set: $(head -3 diff.txt)"
          ;;
        *-damage)
          if [ $count = 1 ]; then
            only_set $out $data
          else
            # (Its files, then the folders they alone are in.)
            stays="$( (listed_only vl5 vl4 && folders_only vl5 vl4) | sed "s|^|$out/|" | paste -s -d, | sed 's/,/, /g')"
            expect_lines run.txt "^Warning" \
              "Warning: $out/.fw_run.outputs:$((lines + 1)): expected \"<sha256> <size> <path>\" or \"<folder>/\"; it is no record this user's runs wrote (others may write it, or it has another name), so this run removes none of the files it lists and writes its own in its place, and these stay (remove those you do not want): $stays"
            for file in $(listed_only vl5 vl4); do
              [ -f $out/$file ] || fail "$file, listed by the damaged record, was removed"
            done
          fi
          ;;
        *)
          only_set $out $data
          grep -q -E '^(Warning|Kept)' run.txt && fail "said: $(grep -E '^(Warning|Kept)' run.txt | head -2)"
          ;;
      esac
      if [ $setup != sticky ]; then
        [ "$(stat -c '%u %#a' $out/.fw_run.outputs)" = "$uid 0644" ] ||
          fail "after the turn of uid $uid, the record is $(stat -c '%u %#a' $out/.fw_run.outputs), not $uid 0644"
      fi
    done
  done <<EOF
    1 team    -      $OTHER/002/vl4 $THIRD/002/vl5 $OTHER/002/vl4
    2 own1000 -      1000/022/vl4 0/022/vl5
    3 sticky  -      $THIRD/002/vl5
    4 team    damage $OTHER/002/vl5 $OTHER/002/vl4
EOF
fi

if [ "$PART" = kills ]; then
  # A member's run killed in its commit in a team folder of root's (2775,
  # group 4242), while it replaces the other member's outputs: the next run
  # of either member finishes or undoes that commit, says so in one line,
  # and ends with exactly its own set, nothing hidden; so does the other
  # member's run after it. fw_run's commit opens its staging folder (made
  # for its user alone) to the group for that (2770) where the member's
  # umask leaves the group the write (002); under umask 022 or 077 it stays
  # 2700, and there the other member's run is refused, told to ask the
  # killed member to look into it (it cannot tell that member's staging
  # folder from a folder moved there) and to run there again, whose run
  # repairs it. Each case:
  # its number, the program (asm: asm2_run, tcl: assemble_project in tclsh,
  # fw: fw_run, vl4 then vl5), the member who writes the first set (under
  # umask 002), the member whose run of the second is killed and its umask,
  # the rename it is killed at, and who runs next: "other" (the first
  # member, then the killed one) or "own" (the killed member, then the
  # first). After a killed member under umask 022 or 077 (whose new
  # folders the first member may not empty) the killed member's run is the
  # last.
  pr_project
  mkdir pr2
  cp "$SAMPLES/designs/varlo_pr_rev2.design" "$SAMPLES/designs/varlo_intents.design" pr2/
  sed 's/varlo_pr\.design/varlo_pr_rev2.design/' pr/pr.project >pr2/pr.project
  tcl2=("${tcl[@]}")
  tcl2[$((${#tcl2[@]} - 1))]="$WORK/pr2/pr.project"
  run 0 "$ASM" "${A[@]}" --out "$WORK/refA/x.sof"
  run 0 "$ASM" "${B[@]}" --out "$WORK/refB/x.sof"
  mkdir reft reft2 && run 0 env -C reft "${tcl[@]}" && run 0 env -C reft2 "${tcl2[@]}"
  cmp -s reft/out/x.sof reft2/out/x.sof && fail "the projects write one SOF"
  run 0 "$FW" "${VL4[@]}" "$WORK/refvl4"
  run 0 "$FW" "${VL5[@]}" "$WORK/refvl5"
  # team <uid> [<umask>]: $team, the words that run a program as that
  # member, under that umask (002 by default).
  team() {
    team=(setpriv --reuid="$1" --regid="$1" --groups=$GROUP bash -c "umask ${2-002}"' && exec "$@"' _)
  }
  # holds <program> <folder> <reference folder>: the folder holds that
  # set alone (fw_run's record aside), nothing hidden.
  holds() {
    if [ $1 != fw ]; then
      asm_holds $2 $3
      return
    fi
    diff -r -x .fw_run.outputs $3 $2 >diff.txt 2>&1 || fail "$2 is not as $3: $(head -3 diff.txt)"
    [ -z "$(hidden $2)" ] || fail "left in $2: $(hidden $2)"
  }
  # killed_in <program> <folder> <first uid> <victim uid> <rename> [<victim's
  # umask> [<first's umask>]]: the first member's set, then the victim's run of the second
  # killed at that rename; $run_a and $run_b are the two runs, $out the
  # folder they write their files into, $ref_a and $ref_b their sets,
  # $dead the killed run's process, and $stage fw_run's staging folder.
  killed_in() {
    case $1 in
      asm) run_a=("$ASM" "${A[@]}" --out $2/x.sof) run_b=("$ASM" "${B[@]}" --out $2/x.sof) out=$2 ref_a=refA ref_b=refB ;;
      tcl) run_a=(env -C $2 "${tcl[@]}") run_b=(env -C $2 "${tcl2[@]}") out=$2/out ref_a=reft/out ref_b=reft2/out ;;
      fw) run_a=("$FW" "${VL4[@]}" $2) run_b=("$FW" "${VL5[@]}" $2) out=$2 ref_a=refvl4 ref_b=refvl5 ;;
    esac
    [ -d $2 ] || team_folder $2 0
    team $3 ${7-002} && run 0 "${team[@]}" "${run_a[@]}"
    team $4 ${6-002} && killed rename:$5 "${team[@]}" "${run_b[@]}"
    # (Killed before its journal was in place, its lock file tells it.)
    dead="$(cd $out && ls -A | sed -n -E 's/^(\.journal\.~|\.fw_run\.stage\.|\.run\.~)([0-9]+)-.*/\2/p' | head -1)"
    journaled="$(cd $out && ls -A | grep -c -E '^\.journal\.~.*\.journal$')"
    stage="$(cd $out && ls -A | grep '^\.fw_run\.stage\.')"
    [ -z "$stage" ] || journaled="$(ls -A $out/$stage | grep -c -x '\.fw_run\.journal')"
    [ -n "$dead" ] || fail "the killed run left nothing: $(hidden $out)"
  }
  while read -r n program first victim mask at next; do
    case_name="$program: uid $victim's run under umask $mask killed at rename $at over uid $first's outputs, then the $next member's run"
    killed_in $program $WORK/kills$n $first $victim $at $mask
    [ -n "$dead" ] || continue
    # (Opened to the group for its commit only where its umask lets.)
    if [ $program = fw ]; then
      want=2700
      [ $mask != 002 ] || want=2770
      [ "$(stat -c %a $out/$stage)" = $want ] || fail "the staging folder is $(stat -c %a $out/$stage), not $want"
    fi
    turns="$first/a $victim/b"
    [ $next = other ] || turns="$victim/b $first/a"
    [ $mask = 002 ] || [ $next = other ] || turns="$victim/b"
    repaired=""
    for turn in $turns; do
      IFS=/ read -r uid set <<<"$turn"
      team $uid
      [ $uid != $victim ] || team $uid $mask
      if [ $program = fw ] && [ $uid != $victim ] && [ -z "$repaired" ] && [ $mask != 002 ]; then
        run 1 "${team[@]}" "${run_a[@]}"
        expect_grep run.txt "^fw_run: $out/$stage: a staging folder that may hold a commit journal \(it cannot be looked into\), which belongs to another user, uid $victim; a run acts only on what its own user's runs left: this user cannot tell a staging folder of that user's \(which that user's next run into $out repairs\) from a folder moved there\. Ask uid $victim to look into it and to run there again, or write into another folder\.$"
        turns="$turns $victim/b"
        continue
      fi
      if [ $set = a ]; then run 0 "${team[@]}" "${run_a[@]}" && ref=$ref_a; else run 0 "${team[@]}" "${run_b[@]}" && ref=$ref_b; fi
      if [ -z "$repaired" ]; then
        repaired=yes
        of="of a run"
        [ $uid = $victim ] || of="of a run of uid $victim"
        if [ $journaled = 0 ]; then
          # Its temporary files, and the second names it gave the first
          # member's outputs, whoever's they are.
          if [ $program = fw ]; then
            expect_grep run.txt "^Repaired $out: removed the staging folder $of that ended \(process $dead\)$"
          else
            [ $uid = $victim ] && of="of runs"
            expect_grep run.txt "^Repaired $out: removed [0-9]+ temporary files $of that ended \(process $dead\)$"
          fi
        else
          expect_grep run.txt "^Repaired $out: (finished|undid) the commit of [0-9]+ files $of that ended \(process $dead\)$"
        fi
        [ "$(grep -c '^Repaired' run.txt)" = 1 ] || fail "not one line of repairs: $(grep '^Repaired' run.txt)"
      else
        grep -q '^Repaired' run.txt && fail "a later run repaired: $(grep '^Repaired' run.txt)"
      fi
      holds $program $out $ref
    done
  done <<EOF
    1  asm $THIRD  $OTHER 002 9   other
    2  asm $THIRD  $OTHER 002 9   own
    3  asm $THIRD  $OTHER 002 10  other
    4  asm $THIRD  $OTHER 002 10  own
    5  asm $OTHER  $THIRD 002 9   other
    6  tcl $THIRD  $OTHER 002 4   other
    7  tcl $THIRD  $OTHER 002 4   own
    8  tcl $THIRD  $OTHER 002 8   other
    9  tcl $THIRD  $OTHER 002 8   own
    10 fw  $THIRD  $OTHER 002 68  own
    11 fw  $THIRD  $OTHER 002 68  other
    12 fw  $THIRD  $OTHER 002 72  own
    13 fw  $THIRD  $OTHER 002 72  other
    14 fw  $THIRD  $OTHER 002 100 own
    15 fw  $THIRD  $OTHER 002 100 other
    16 fw  $THIRD  $OTHER 002 137 own
    17 fw  $THIRD  $OTHER 002 137 other
    18 fw  $OTHER  $THIRD 002 100 other
    19 fw  $THIRD  $OTHER 022 100 other
    20 fw  $THIRD  $OTHER 077 100 other
    21 fw  $THIRD  $OTHER 022 68  other
    22 fw  $THIRD  $OTHER 022 72  other
    23 fw  $THIRD  $OTHER 022 137 other
    24 asm $THIRD  $OTHER 002 1   other
    25 asm $THIRD  $OTHER 002 1   own
    26 asm $THIRD  $OTHER 002 2   other
    27 asm $THIRD  $OTHER 002 2   own
    28 tcl $THIRD  $OTHER 002 1   other
    29 tcl $THIRD  $OTHER 002 1   own
    30 fw  $THIRD  $OTHER 002 67  other
    31 fw  $THIRD  $OTHER 002 67  own
EOF

  # The first member's fw_run under umask 022 (its folders 2755), then
  # other's (002) killed as its commit sets the first member's files aside:
  # other's next run may not make or replace what those folders hold, so
  # it undoes the commit (the files set aside back, the folder as the first
  # member's set), says so in one line with whose the folders are and the
  # steps that work, and its own commit is refused as before. Each step,
  # followed literally by the third member, lets other's run end with vl5,
  # and the third member's after it with vl4. Each case: the rename other's
  # run is killed at, and the step followed.
  while read -r at step; do
    case_name="fw: uid $OTHER's run killed at rename $at over uid $THIRD's outputs made under umask 022, then its own run, then the step ($step)"
    killed_in fw $WORK/denied$at $THIRD $OTHER $at 002 022
    team $OTHER && run 1 "${team[@]}" "${run_b[@]}"
    folders="$out/frames $out/golden"
    expect_lines run.txt "^Repaired" \
      "Repaired $out: undid the commit of 66 files of a run that ended (process $dead), which cannot be finished: $out/frames, $out/golden and the folders in them are folders of uid $THIRD that this user may not write into, where its steps change what they hold. Ask uid $THIRD to make them group-writable (chmod -R g+rwX $folders) or to remove them (rm -r $folders), then run again, or write into another folder"
    expect_lines run.txt "^fw_run:" \
      "fw_run: cannot make the output folder $out/frames/HNOC_ARRAYX0Y0: Permission denied; no output of the run was put in place"
    holds fw $out refvl4
    case $step in
      chmod) member $THIRD chmod -R g+rwX $folders || fail "the third member could not follow the step: chmod -R g+rwX $folders" ;;
      rm) member $THIRD rm -r $folders || fail "the third member could not follow the step: rm -r $folders" ;;
    esac
    run 0 "${team[@]}" "${run_b[@]}"
    holds fw $out refvl5
    team $THIRD 022 && run 0 "${team[@]}" "${run_a[@]}"
    holds fw $out refvl4
  done <<EOF
    68 chmod
    69 rm
EOF

  # Root (umask 002, in none of the team's groups) writes vl4 into a team
  # folder of its own; other's vl5 is killed before its commit's journal is
  # in place (rename 66 or 67), its staging folder other's alone (umask 022)
  # or opened to a group root does not carry (002). Root's next run removes
  # that folder (the killed run's temporaries, no commit begun) and that
  # run's lock file, says so in one line, and ends with vl4; other's run
  # after it ends with vl5, nothing to repair. Each case: the rename, and
  # other's umask.
  while read -r at mask; do
    case_name="fw: uid $OTHER's run (umask $mask) killed at rename $at over root's outputs, then root's run"
    out=$WORK/rootafter$at-$mask
    team_folder $out 0
    run 0 bash -c 'umask 002 && exec "$@"' _ "$FW" "${VL4[@]}" $out
    team $OTHER $mask && killed rename:$at "${team[@]}" "$FW" "${VL5[@]}" $out
    dead="$(cd $out && ls -A | sed -n -E 's/^\.fw_run\.stage\.([0-9]+)-.*/\1/p')"
    [ -n "$dead" ] && [ -n "$(cd $out && ls -A | grep "^\.run\.~$dead-")" ] || fail "the killed run left no staging folder and lock file: $(hidden $out)"
    run 0 bash -c 'umask 002 && exec "$@"' _ "$FW" "${VL4[@]}" $out
    expect_lines run.txt "^Repaired" "Repaired $out: removed the staging folder of a run of uid $OTHER that ended (process $dead)"
    holds fw $out refvl4
    run 0 "${team[@]}" "$FW" "${VL5[@]}" $out
    grep -q '^Repaired' run.txt && fail "other's run repaired: $(grep '^Repaired' run.txt)"
    holds fw $out refvl5
  done <<EOF
    66 002
    67 002
    67 022
EOF

  # A folder the third member's repair may not empty in other's staging
  # folder, opened to the group, of a commit killed over the third member's
  # outputs: nobody's (a member too) made there, holding a file, or root's
  # (2775, holding a 2755 folder with a file) that nobody moves there from
  # the output folder. The third member's run finishes the commit but
  # leaves the staging folder whole (its lock file in it), said with whose
  # that folder is, that another user may have moved it there, and a step
  # for its owner that removes nothing it wants; other's own run, which
  # knows the folder by that lock, says the same. Followed literally by its
  # owner (nobody does not want its folder; root moves its folder back),
  # the next run removes the staging folder and ends with its set, and
  # root's file is kept. Each case: its number, the folder the warning
  # names (in the staging folder), its owner, and the step.
  while read -r n inside owner step; do
    case_name="fw: uid $owner's folder $inside in uid $OTHER's staging folder of a commit killed at rename 100"
    killed_in fw $WORK/planted$n $THIRD $OTHER 100
    if [ $owner = 0 ]; then
      mkdir -m 2775 $out/k0 && mkdir -m 2755 $out/k0/inner && echo roots >$out/k0/inner/p && chgrp -R $GROUP $out/k0
      member $NOBODY mv $out/k0 $out/$stage/k0 || fail "nobody could not move root's folder"
    else
      member $NOBODY bash -c 'mkdir "$1/sub" && echo x >"$1/sub/f"' _ $out/$stage || fail "nobody could not plant its folder"
    fi
    keeper="$(who $owner)"
    [ $owner != 0 ] || keeper="root \\(uid 0\\)"
    planted="holds $out/$stage/$inside, a folder of $keeper that not all who may change the staging folder could empty, which another user who may change it or rename in $out may have moved there, so the repair leaves the staging folder as it is\\. Ask $keeper to look into $out/$stage/$inside and to move it back where it belongs \\(removing only what is not wanted\\), then run again\\.$"
    team $THIRD && run 0 "${team[@]}" "${run_a[@]}"
    expect_grep run.txt "^Warning: $out/$stage: the staging folder of a run of uid $OTHER that ended \\(process $dead\\) $planted"
    expect_lines run.txt "^Repaired" "Repaired $out: finished the commit of 66 files of a run of uid $OTHER that ended (process $dead)"
    [ -n "$(ls -A $out/$stage | grep '^\.run\.~.*\.lock$')" ] || fail "the staging folder's lock file is gone: $(ls -A $out/$stage | tr '\n' ' ')"
    team $OTHER && run 0 "${team[@]}" "${run_b[@]}"
    expect_grep run.txt "^Warning: $out/$stage: the staging folder of a run that ended \\(process $dead\\) $planted"
    case $step in
      rm) member $NOBODY rm -r $out/$stage/$inside || fail "nobody could not follow the step" ;;
      mv) mv $out/$stage/$inside $WORK/back$n || fail "root could not follow the step" ;;
    esac
    team $THIRD && run 0 "${team[@]}" "${run_a[@]}"
    expect_lines run.txt "^Repaired" "Repaired $out: removed the staging folder of a run of uid $OTHER that ended (process $dead)"
    holds fw $out refvl4
    [ $owner != 0 ] || [ "$(cat $WORK/back$n/p 2>&1)" = roots ] || fail "root's file is lost"
  done <<EOF
    1 sub      $NOBODY rm
    2 k0/inner 0       mv
EOF

  # Nobody (a member too) puts a folder of its own (755), holding a file,
  # in other's staging folder, opened to the group, of a run killed before
  # its journal (rename 67) over root's outputs. Root's run, which removes
  # such a staging folder, leaves it whole, its lock file in it, as a
  # repair does (it does not empty what not each of that folder's writers
  # could), said with whose the folder is: other's own run still knows the
  # folder as its run's, and the third member's run is not refused. Once
  # nobody removes its folder, root's run removes the staging folder and
  # that run's lock file, and other's run ends with its set.
  case_name="fw: nobody's folder in uid $OTHER's staging folder of a run killed at rename 67, then root's run"
  out=$WORK/rootplanted
  team_folder $out 0
  run 0 bash -c 'umask 002 && exec "$@"' _ "$FW" "${VL4[@]}" $out
  team $OTHER && killed rename:67 "${team[@]}" "$FW" "${VL5[@]}" $out
  stage="$(cd $out && ls -A | grep '^\.fw_run\.stage\.')"
  dead="$(echo "$stage" | sed -n -E 's/^\.fw_run\.stage\.([0-9]+)-.*/\1/p')"
  member $NOBODY bash -c 'umask 022 && mkdir "$1/sub" && echo x >"$1/sub/f"' _ $out/$stage || fail "nobody could not plant its folder"
  whole="$(ls -A $out/$stage | sort)"
  run 0 bash -c 'umask 002 && exec "$@"' _ "$FW" "${VL4[@]}" $out
  expect_grep run.txt "^Warning: $out/$stage: the staging folder of a run of uid $OTHER that ended \(process $dead\) holds $out/$stage/sub, a folder of nobody \(uid $NOBODY\)"
  [ "$(ls -A $out/$stage | sort)" = "$whole" ] || fail "the staging folder was not left whole: $(ls -A $out/$stage | tr '\n' ' ')"
  team $OTHER && run 0 "${team[@]}" "$FW" "${VL5[@]}" $out
  expect_grep run.txt "^Warning: $out/$stage: the staging folder of a run that ended \(process $dead\) holds $out/$stage/sub, a folder of nobody \(uid $NOBODY\)"
  team $THIRD && run 0 "${team[@]}" "$FW" "${VL4[@]}" $out
  member $NOBODY rm -r $out/$stage/sub || fail "nobody could not remove its folder"
  run 0 bash -c 'umask 002 && exec "$@"' _ "$FW" "${VL4[@]}" $out
  expect_lines run.txt "^Repaired" "Repaired $out: removed the staging folder of a run of uid $OTHER that ended (process $dead)"
  team $OTHER && run 0 "${team[@]}" "$FW" "${VL5[@]}" $out
  holds fw $out refvl5

  # Root's run beside other's staging folder of a run killed before its
  # journal (rename 67), into which nobody moved root's folder k0 (2775,
  # holding a 2755 folder with a file) and put an entry among what a
  # commit sets aside, or made a chain of folders deeper than a run looks
  # (34): the staging folder is kept whole (its lock in it), said as one
  # that holds a folder not all its writers could empty, with a step that
  # moves it back; no step removes the staging folder.
  while read -r n extra; do
    case_name="fw: root's folder in uid $OTHER's staging folder of a run killed at rename 67 ($extra), then root's run"
    out=$WORK/rootk0$n
    team_folder $out 0
    run 0 bash -c 'umask 002 && exec "$@"' _ "$FW" "${VL4[@]}" $out
    team $OTHER && killed rename:67 "${team[@]}" "$FW" "${VL5[@]}" $out
    stage="$(cd $out && ls -A | grep '^\.fw_run\.stage\.')"
    dead="$(echo "$stage" | sed -n -E 's/^\.fw_run\.stage\.([0-9]+)-.*/\1/p')"
    case $extra in
      aside)
        mkdir -m 2775 $out/k0 && mkdir -m 2755 $out/k0/inner && echo roots >$out/k0/inner/p && chgrp -R $GROUP $out/k0
        member $NOBODY mv $out/k0 $out/$stage/k0 || fail "nobody could not move root's folder"
        member $NOBODY bash -c 'mkdir -p "$1/.fw_run.aside" && echo x >"$1/.fw_run.aside/x"' _ $out/$stage ||
          fail "nobody could not add to what the commit set aside"
        inner=$out/$stage/k0/inner ;;
      deep)
        member $NOBODY bash -c 'umask 0 && mkdir -p "$1/$2" && chmod 755 "$1/$2" && echo x >"$1/$2/f"' _ $out/$stage \
          "$(seq -f d%g -s / 34)" || fail "nobody could not make its folders"
        inner="$out/$stage/$(seq -f d%g -s / 33)" ;;
    esac
    whole="$(ls -A $out/$stage | sort)"
    run 0 bash -c 'umask 002 && exec "$@"' _ "$FW" "${VL4[@]}" $out
    expect_grep run.txt "^Warning: $out/$stage: the staging folder of a run of uid $OTHER that ended \(process $dead\) holds $inner, a folder of .* that not all who may change the staging folder could empty"
    grep -q -F "(rm -r $out/$stage)" run.txt && fail "a step removes the staging folder: $(grep '^Warning' run.txt | cut -c1-300)"
    [ "$(ls -A $out/$stage | sort)" = "$whole" ] || fail "the staging folder was not left whole: $(ls -A $out/$stage | tr '\n' ' ')"
    [ $extra != aside ] || [ "$(cat $out/$stage/k0/inner/p)" = roots ] || fail "root's file is lost"
  done <<EOF
    1 aside
    2 deep
EOF

  # Two members' runs at once into one team folder, no one else there:
  # other's run stands still (stopped) with its staging folder made; the
  # third member's run is stopped as it looks into that folder for a
  # journal. Other's run then ends, removing its staging folder; the third
  # member's run, resumed, finds the name gone with the folder it held
  # (removed, not moved): no refusal, it ends with its set.
  case_name="fw: a member's run beside another member's live run that ends and removes its staging folder meanwhile"
  out=$WORK/atonce
  team_folder $out 0
  team $THIRD && run 0 "${team[@]}" "$FW" "${VL4[@]}" $out
  team $OTHER && stopped_then rename:1 "${team[@]}" "$FW" "${VL5[@]}" $out
  other_waiter=$waiter other_held=$held
  mv held.txt other.txt
  team $THIRD && FWX_STAT_PATHS=/.fw_run.journal stopped_then stat:1 "${team[@]}" "$FW" "${VL4[@]}" $out
  kill -CONT $other_held 2>/dev/null
  wait $other_waiter || fail "other's run: exit code $?: $(tail -2 other.txt)"
  kill -CONT $held 2>/dev/null
  wait $waiter
  code=$?
  [ $code -eq 0 ] || fail "exit code $code, not 0: $(grep -v '^Debug' held.txt | tail -2)"
  holds fw $out refvl4

  # Other's run killed before its journal is in place (rename 67); the
  # third member's run is stopped as it looks into other's staging folder
  # for a journal, and nobody swaps its folder fake with that staging
  # folder then. The run refuses as one that finds the folder moved, without
  # saying there is a commit (there is none); the step, followed literally
  # by the third member (the staging folder put back at its name), lets its
  # next run remove that staging folder and end with its set.
  case_name="fw: nobody swaps its folder with uid $OTHER's staging folder of a run killed at rename 67 as uid $THIRD's run looks into it"
  killed_in fw $WORK/swapped67 $THIRD $OTHER 67
  member $NOBODY bash -c 'umask 002 && mkdir -m 2770 "$1/fake" && echo nobodys >"$1/fake/f"' _ $out
  team $THIRD && FWX_STAT_PATHS=/.fw_run.journal stopped_then stat:1 "${team[@]}" "${run_a[@]}"
  # swap_as <uid>: that user gives fake and the staging folder $stage in
  # $out each other's names.
  swap_as() {
    as_user $1 bash -c 'mv "$1/$2" "$1/x" && mv "$1/fake" "$1/$2" && mv "$1/x" "$1/fake"' _ $out $stage
  }
  swap_as $NOBODY || fail "nobody could not swap"
  resumed 1
  expect_lines held.txt "^fw_run" "fw_run: $out/$stage: the staging folder judged is no longer at its name (another user who may rename in $out may have moved it); what it holds stays wherever it lies now: put it back at its name, or write into a folder only you may write into"
  swap_as $THIRD || fail "the third member could not follow the step"
  team $THIRD && run 0 "${team[@]}" "${run_a[@]}"
  expect_lines run.txt "^Repaired" "Repaired $out: removed the staging folder of a run of uid $OTHER that ended (process $dead)"
  [ "$(cat $out/fake/f)" = nobodys ] || fail "fake's file is not as nobody left it"
  mv $out/fake fake.aside && holds fw $out refvl4 && rm -r fake.aside

  # Nobody edits other's journal (0660, in its staging folder opened to the
  # group) of a commit killed over the third member's outputs, adding a
  # step that sets aside root's rootdir/pub: the third member's run is
  # refused, told the journal does not speak for that step; that member
  # follows the last step it is given (removes the journal). Root's run
  # (in none of the team's groups) then says that the staging folder of
  # other's run stays, holding what its commit set aside, and how to remove
  # it, which root follows; other's run then ends with its set.
  case_name="fw: nobody's step in uid $OTHER's journal of a commit killed at rename 100, the step followed, then root's run"
  team_folder $WORK/edited 0
  mkdir -m 755 $WORK/edited/rootdir && echo rootpub >$WORK/edited/rootdir/pub
  killed_in fw $WORK/edited $THIRD $OTHER 100
  member $NOBODY bash -c 'echo evil >"$1/$2/evil" && journal="$(cat "$1/$2/.fw_run.journal")" &&
    printf "%s\n" "${journal%end}aside	rootdir/pub	$2/evil" end >"$1/$2/.fw_run.journal"' _ $out $stage ||
    fail "nobody could not edit the journal"
  team $THIRD && run 1 "${team[@]}" "${run_a[@]}"
  expect_grep run.txt "^fw_run: the commit of a run of uid $OTHER that ended \(process $dead\) cannot be finished: $out/$stage/\.fw_run\.journal:[0-9]+: the step changes $out/rootdir/pub, .*then remove $out/$stage/\.fw_run\.journal\.$"
  member $THIRD rm $out/$stage/.fw_run.journal || fail "the third member could not follow the step"
  run 0 bash -c 'umask 002 && exec "$@"' _ "${run_a[@]}"
  expect_lines run.txt "^Warning" "Warning: $out/$stage: the staging folder of a run of uid $OTHER that ended (process $dead) holds what its commit set aside (in $out/$stage/.fw_run.aside), but no journal to decide that commit by, so a run leaves it alone with what it holds. Once its files are as wanted, remove it (rm -r $out/$stage)."
  [ "$(cat $out/rootdir/pub)" = rootpub ] || fail "root's pub is not as root left it"
  rm -r $out/$stage || fail "root could not follow the step"
  team $OTHER && run 0 "${team[@]}" "${run_b[@]}"
  mv $out/rootdir rootdir.aside && holds fw $out refvl5 && mv rootdir.aside $out/rootdir

  # The same with a step that removes root's rootdir/pub: the refusal asks
  # the third member to keep a copy of the record the commit set aside,
  # which only other's run removes with its staging folder (the third
  # member's own run leaves that folder), so only other's run is said to.
  case_name="fw: nobody's unlink step in uid $OTHER's journal of a commit killed at rename 100"
  team_folder $WORK/edited2 0
  mkdir -m 755 $WORK/edited2/rootdir && echo rootpub >$WORK/edited2/rootdir/pub
  killed_in fw $WORK/edited2 $THIRD $OTHER 100
  member $NOBODY bash -c 'journal="$(cat "$1/$2/.fw_run.journal")" &&
    printf "%s\n" "${journal%end}unlink	rootdir/pub" end >"$1/$2/.fw_run.journal"' _ $out $stage ||
    fail "nobody could not edit the journal"
  team $THIRD && run 1 "${team[@]}" "${run_a[@]}"
  expect_grep run.txt "first keep a copy of $out/$stage/\.fw_run\.aside/[0-9]+ \(the next run of uid $OTHER there removes it with $out/$stage\)"
  [ "$(cat $out/rootdir/pub)" = rootpub ] || fail "root's pub is not as root left it"

  # In a sticky team folder, where a member may not remove the other's
  # files: other's asm2_run killed before its journal is in place, then the
  # third member's run, which removes its own share, says whose the rest
  # is and what to do; that step, followed literally by other, leaves the
  # third member's set alone.
  case_name="asm: uid $OTHER's run killed at rename 2 in a sticky team folder, then uid $THIRD's run"
  team_folder $WORK/sticky 0 && chmod +t $WORK/sticky
  killed_in asm $WORK/sticky $THIRD $OTHER 2
  team $THIRD && run 0 "${team[@]}" "${run_a[@]}"
  expect_lines run.txt "^Warning" \
    "Warning: $out: 9 temporary files of uid $OTHER's that a run which ended (process $dead) left there stay: a run removes another user's files only where its user may remove them anyway, and this user may not there (a sticky folder, or one it may not write). The next run of uid $OTHER into $out removes them, or that user does (rm $out/.*.~$dead-*)."
  [ -z "$(cd $out && find . -name '.*' ! -name . ! -user $OTHER)" ] || fail "left of others': $(cd $out && find . -name '.*' ! -name . ! -user $OTHER)"
  step="$(sed -n -E 's/^Warning: .*, or that user does \(rm (.*)\)\.$/\1/p' run.txt)"
  member $OTHER bash -c "rm $step" || fail "other could not follow the step: rm $step"
  holds asm $out $ref_a

  # Nobody (a member too) puts things of its own in other's commit killed
  # over the third member's outputs: its copies of the commit's new files
  # not yet in place, or of the commit's journal (also of fw_run's, in its
  # staging folder opened to the group); or, in other's fw_run
  # folder, a staging folder of its own (0700) holding a journal that sets
  # other's top.bin aside. Neither member's run decides that commit: each is
  # refused, told that nobody put those there and to ask nobody to remove
  # them, and promised no run of anyone's that would not; that step,
  # followed literally, lets each member's run end with its own set
  # (assemble_project's refusal ends its sentences once). Root (in none of
  # the team's groups) is told the same of nobody's copy of fw_run's
  # journal. Each case: its number, the program, the rename other's run is
  # killed at and what nobody puts there.
  # turn_of <uid>: $team, the command prefix of that member or of root.
  turn_of() {
    if [ $1 = root ]; then team=(bash -c 'umask 002 && exec "$@"' _); else team $1; fi
  }
  while read -r n program at doing; do
    case_name="$program: nobody's $doing in uid $OTHER's commit killed at rename $at over uid $THIRD's outputs"
    if [ $doing = staging ]; then
      out=$WORK/doings$n run_a=("$FW" "${VL4[@]}" $WORK/doings$n) run_b=("$FW" "${VL5[@]}" $WORK/doings$n)
      ref_a=refvl4 ref_b=refvl5
      team_folder $out 0
      team $OTHER && run 0 "${team[@]}" "${run_a[@]}"
      member $NOBODY bash -c 'mkdir -m 700 "$1/.fw_run.stage.4242-abcdef" &&
        printf "# fenwyx commit journal 2 folder\naside\ttop.bin\t.fw_run.stage.4242-abcdef/aside/0\nrmtree\t.fw_run.stage.4242-abcdef\nend\n" >"$1/.fw_run.stage.4242-abcdef/.fw_run.journal"' _ $out
      turns="$OTHER/b"
    else
      killed_in $program $WORK/doings$n $THIRD $OTHER $at
      case $doing in
        copies) names="$(cd $out && ls -A | grep '\.tmp$')" ;;
        journal) names="$(cd $out && ls -A | grep '^\.journal\.~.*\.journal$')"
          [ $program != fw ] || names="$stage/.fw_run.journal" ;;
      esac
      [ -n "$names" ] || fail "the killed run left no $doing to copy: $(hidden $out)"
      for name in $names; do
        member $NOBODY bash -c 'cp "$1" "$1.x" && mv -f "$1.x" "$1"' _ $out/$name || fail "nobody could not copy $name"
      done
      turns="$THIRD/a $OTHER/b"
      [ $program != fw ] || turns="root/a $turns"
    fi
    for turn in $turns; do
      IFS=/ read -r uid set <<<"$turn"
      turn_of $uid
      if [ $set = a ]; then run 1 "${team[@]}" "${run_a[@]}"; else run 1 "${team[@]}" "${run_b[@]}"; fi
      expect_grep run.txt "Ask nobody \(uid $NOBODY\) to remove (it|them) \(rm [^)]*\)(,| once its files are as wanted,) (then run again, )?or write into another folder\."
      grep -q 'the next run of' run.txt && fail "a run of another user's promised: $(grep -o 'the next run of [^,;]*' run.txt | head -1)"
      grep -q '\.;' run.txt && fail "a stray \".;\": $(grep -F '.;' run.txt | head -1)"
    done
    # The step, followed literally: nobody removes what it was asked to.
    step="$(grep -o -E 'to remove (it|them) \(rm [^)]*\)' run.txt | head -1 | sed -E 's/^.*\(rm (.*)\)$/\1/')"
    member $NOBODY rm $step || fail "nobody could not follow the step: rm $step"
    for turn in $turns; do
      IFS=/ read -r uid set <<<"$turn"
      turn_of $uid
      if [ $set = a ]; then run 0 "${team[@]}" "${run_a[@]}" && ref=$ref_a; else run 0 "${team[@]}" "${run_b[@]}" && ref=$ref_b; fi
      if [ $program$doing$set = fwjournala ]; then
        # Without its journal, other's staging folder holds what that
        # commit set aside, the record of the run before among it: the
        # third member's run (root's, where it comes first) leaves it,
        # said; other's own run then removes it and ends with its own set.
        [ "$turn" != "${turns%% *}" ] || expect_grep run.txt "$stage: .*no journal to decide that commit by"
        continue
      fi
      holds $program $out $ref
    done
  done <<EOF
    1 asm 9 copies
    2 asm 9 journal
    3 tcl 4 journal
    4 fw  - staging
    5 fw  100 journal
EOF

  # Nobody (a member too) swaps a folder of other's (keep, holding other's
  # FW_PARAMS.bin) in at the name of the folder whose file the killed
  # commit (other's, or root's) had still to set aside, and the killed
  # user's next run repairs: it moves nothing of keep's, and refuses the
  # run. Where other's staging folder is its alone (umask 022) or keep is
  # one the group may change anyway (2775), the repair finds another folder
  # there than the commit noted and takes the commit back; where the
  # staging folder is opened to the group (umask 002) and keep is one the
  # group may not change (2755), the journal does not speak for that step
  # and nothing is moved. Where keep holds a file named as a folder the
  # commit passes through (HNOC_ARRAYX0Y0), or root's repair finds other's
  # file where the commit noted none, nothing is moved either, and the
  # refusal says to put back what was moved there, not to remove the
  # journal (the next run would then remove the staging folder, with the
  # third member's files the commit set aside, or root's write into keep);
  # so does the refusal where keep is nobody's, which other may not pass
  # through (2700), once the steps before it are done.
  # Once nobody swaps the names back, the killed user's next run decides
  # the commit (undoes one taken back) and ends with its own set, and the
  # other member's after it with its own. Each case: its number, the killed
  # user and its umask, keep's owner and mode, the file keep holds besides
  # FW_PARAMS.bin ("-": none) and what the repair does ("taken" back,
  # "refused" by the journal's writers, "put" back asked for, or that too
  # where a step is "denied").
  # swapped: nobody gives frames and keep each other's names.
  swapped() {
    member $NOBODY bash -c 'mv "$1/frames" "$1/x" && mv "$1/keep" "$1/frames" && mv "$1/x" "$1/keep"' _ $out ||
      fail "nobody could not swap the folders"
  }
  # kept_files: the files of the output folder but the staging folder's
  # and keep's, with their digests.
  kept_files() {
    (cd $out && find . ! -path './.fw_run.stage*' ! -path './keep*' ! -name '.run.~*' -type f | sort | xargs sha256sum)
  }
  while read -r n victim mask keeper keep also outcome; do
    case_name="fw: nobody swaps a folder of uid $keeper's ($keep, holding $also) in where uid $victim's killed commit (umask $mask) had still to set a file aside"
    team_folder $WORK/swapped$n 0
    member $keeper bash -c 'umask 002 && mkdir -m "$2" "$1/keep" && echo mine >"$1/keep/FW_PARAMS.bin" &&
      if [ "$3" != - ]; then echo mine >"$1/keep/$3"; fi' _ $WORK/swapped$n $keep $also
    killed_in fw $WORK/swapped$n $THIRD $victim 68 $mask
    before="$(kept_files)"
    aside="$(find $out/$stage -type f ! -name '.*' | sort | xargs sha256sum)"
    swapped
    team $victim $mask && run 1 "${team[@]}" "${run_b[@]}"
    refused="^fw_run: the commit of a run that ended \(process $dead\) cannot be finished: "
    put_back="\(another user who may rename on its way may have swapped one in\)\. Nothing was moved: check it \(put back what was moved there\), then run again\.$"
    decided=finished
    case $outcome in
      taken)
        expect_grep run.txt "$refused$out/$stage/\.fw_run\.journal:[0-9]+: $out/frames/FW_PARAMS\.bin is not the file the commit noted, or lies in another folder than it did \(another user who may rename on its way may have swapped one in\)\. The commit was taken back, and what lies there stays: check it \(put back what was moved there\), then run again\.$"
        decided=undid ;;
      refused)
        expect_grep run.txt "$refused$out/$stage/\.fw_run\.journal:[0-9]+: the step changes $out/frames/FW_PARAMS\.bin, in $out/frames, which not all who may have written the journal or what its folder holds may change \(another user who may rename on its way may have swapped it in, or its mode was changed\), so the journal does not speak for that step, and nothing was moved\. " ;;
      put)
        if [ $also = - ]; then
          expect_grep run.txt "$refused$out/frames/FW_PARAMS\.bin belongs to another user, uid $OTHER, and a repair replaces or removes only its own user's files, and another user's only where it is the very file the commit noted $put_back"
        else
          expect_grep run.txt "$refused$out/$stage/\.fw_run\.journal:[0-9]+: the path frames/$also/[A-Z_]+\.bin passes through $out/frames/$also, which is no folder $put_back"
        fi ;;
      denied)
        expect_grep run.txt "$refused$out/$stage/\.fw_run\.journal:[0-9]+: the step cannot be done \(Permission denied\): a folder on its way is one this user may not change or pass through \(another user who may rename on its way may have swapped one in, or its mode was changed\)\. Put back what was moved there, or the folder's mode, then run again\.$" ;;
    esac
    [ "$(cat $out/frames/FW_PARAMS.bin)" = mine ] || fail "keep's FW_PARAMS.bin is not as its owner left it"
    swapped
    # (A step denied comes after those the repair could do.)
    [ $outcome = denied ] || [ "$(kept_files)" = "$before" ] || fail "the commit was not taken back"
    [ $outcome = taken ] || [ $outcome = denied ] || [ "$(find $out/$stage -type f ! -name '.*' | sort | xargs sha256sum)" = "$aside" ] ||
      fail "what the commit set aside is not as it was"
    run 0 "${team[@]}" "${run_b[@]}"
    expect_grep run.txt "^Repaired $out: $decided the commit of [0-9]+ files of a run that ended \(process $dead\)$"
    [ "$(cat $out/keep/FW_PARAMS.bin)" = mine ] || fail "keep's FW_PARAMS.bin is not as its owner left it"
    [ $also = - ] || [ "$(cat $out/keep/$also)" = mine ] || fail "keep's $also is not as its owner left it"
    mv $out/keep keep.aside && holds fw $out refvl5 && mv keep.aside $out/keep
    # (After umask 022, other's new folders are the third member's to
    # leave: point 4's case.)
    if [ $mask = 002 ]; then
      team $THIRD && run 0 "${team[@]}" "${run_a[@]}"
      mv $out/keep keep.aside && holds fw $out refvl4 && mv keep.aside $out/keep
    fi
  done <<EOF
    1 $OTHER 022 $OTHER  2755 -              taken
    2 $OTHER 002 $OTHER  2755 -              refused
    3 $OTHER 002 $OTHER  2775 -              taken
    4 $OTHER 022 $OTHER  2755 HNOC_ARRAYX0Y0 put
    5 $OTHER 002 $OTHER  2755 HNOC_ARRAYX0Y0 put
    6 0      022 $OTHER  2755 -              put
    7 $OTHER 022 $NOBODY 2700 -              denied
EOF

  # Nobody (a member too) swaps its own folder fake (2770) with other's
  # staging folder of a commit killed over the third member's outputs
  # (opened to the group, umask 002): between the repairer's first look at
  # the staging folder's name and its opening the folder there (stopped at
  # that open), or before the repairer's run. The third member's run
  # (which may decide that commit), root's (which may not: it carries not
  # the group) and other's own each decide nothing and refuse the run
  # before anything is put in place (no commit beside the one cut short),
  # fake keeping its file: one that finds another folder at the name than
  # it looked at says the staging folder moved; one that finds fake there
  # all along says it is no folder a run made, whose. The step, followed
  # literally (the repairer puts the staging folder back at its name; or
  # nobody removes fake there and puts the staging folder back), lets the
  # repairer's next run finish other's commit and end with its own set
  # (root's is told other's run repairs it, which it does), and the other
  # member's run after it ends with its own. Each case: its number, the
  # repairer and when nobody swaps.
  while read -r n repairer when; do
    case_name="fw: nobody swaps its folder with the staging folder of uid $OTHER's killed commit $when uid $repairer's run looks at it"
    killed_in fw $WORK/looked$n $THIRD $OTHER 100
    member $NOBODY bash -c 'umask 002 && mkdir -m 2770 "$1/fake" && echo nobodys >"$1/fake/f"' _ $out
    # The outputs: the files but the staging folder's, fake's and the lock
    # files of runs (the killed member's own run removes its run's).
    outputs() { (cd $out && find . ! -path './.fw_run.stage*' ! -path './fake*' ! -name '.run.~*' -type f | sort | xargs sha256sum); }
    before="$(outputs)"
    if [ $repairer = 0 ]; then repairing=("${run_a[@]}"); elif [ $repairer = $OTHER ]; then team $OTHER && repairing=("${team[@]}" "${run_b[@]}"); else team $repairer && repairing=("${team[@]}" "${run_a[@]}"); fi
    if [ $when = as ]; then
      # (The opens counted are those of the staging folder's name.)
      stopped_then open:1 env FWX_OPEN_PATHS=.fw_run.stage. "${repairing[@]}"
      [ -n "$held" ] && [ "$(ps -o stat= -p "$held" | cut -c1)" = T ] || fail "the repairer did not stop at its open"
      swap_as $NOBODY || fail "nobody could not swap the folders"
      resumed 1
      expect_lines held.txt "^fw_run" "fw_run: $out/$stage: the staging folder judged is no longer at its name (another user who may rename in $out may have moved it); what it holds stays, with any commit it holds undecided, wherever it lies now: put it back at its name, or write into a folder only you may write into"
    else
      swap_as $NOBODY || fail "nobody could not swap the folders"
      run 1 "${repairing[@]}"
      expect_lines run.txt "^fw_run" "fw_run: $out/$stage: is a folder of nobody (uid $NOBODY) at a staging folder's name, which no run made as it is (without its run's lock, or of a mode no run gives it): another user who may rename in $out may have moved it there in place of a staging folder (with a commit cut short), so no run writes there while it lies there. Ask nobody (uid $NOBODY) to look into it and to move it back where it belongs (removing only what is not wanted) and put back a staging folder moved from that name, then run again, or write into another folder."
    fi
    [ "$(outputs)" = "$before" ] || fail "the outputs changed"
    [ "$(cat $out/$stage/f)" = nobodys ] || fail "fake's file is not as nobody left it"
    # The step.
    if [ $when = as ]; then
      swap_as $repairer || fail "the repairer could not put the staging folder back"
    else
      # (Nobody's fake belongs at fake, where the staging folder lies.)
      swap_as $NOBODY || fail "nobody could not follow the step"
    fi
    if [ $repairer = $OTHER ]; then
      run 0 "${repairing[@]}"
      expect_grep run.txt "^Repaired $out: finished the commit of [0-9]+ files of a run that ended \(process $dead\)$"
      mv $out/fake fake.aside && holds fw $out refvl5 && mv fake.aside $out/fake
      team $THIRD && run 0 "${team[@]}" "${run_a[@]}"
    elif [ $repairer = 0 ]; then
      run 1 "${repairing[@]}"
      expect_grep run.txt "the next run of uid $OTHER into $out repairs it"
      team $OTHER && run 0 "${team[@]}" "${run_b[@]}"
      expect_grep run.txt "^Repaired $out: finished the commit of [0-9]+ files of a run that ended \(process $dead\)$"
      mv $out/fake fake.aside && holds fw $out refvl5 && mv fake.aside $out/fake
      team $THIRD && run 0 "${team[@]}" "${run_a[@]}"
    else
      run 0 "${repairing[@]}"
      expect_grep run.txt "^Repaired $out: finished the commit of [0-9]+ files of a run of uid $OTHER that ended \(process $dead\)$"
      mv $out/fake fake.aside && holds fw $out refvl4 && mv fake.aside $out/fake
      team $OTHER && run 0 "${team[@]}" "${run_b[@]}"
    fi
    [ "$(cat $out/fake/f)" = nobodys ] || fail "fake's file is not as nobody left it"
  done <<EOF
    1 $THIRD  as
    2 0       as
    3 $OTHER  as
    4 $THIRD  before
    5 0       before
    6 $OTHER  before
EOF

  # Other keeps a private folder mine (2700, a file in it) in root's team
  # folder; its run of vl5 (umask 002) over root's vl4 is killed at rename
  # 66, and nobody swaps mine with that run's staging folder once. Root's
  # run, which looks into mine, is refused: a folder of other's at a
  # staging folder's name that no run made, which may have been moved
  # there; the third member's, which cannot look into it, is refused with
  # no promise of a repair: it cannot tell other's staging folder from a
  # folder moved there. The steps, followed literally by other (it looks
  # into the folder, moves it back to mine and the staging folder back to
  # its name, and runs there again), lose nothing: other's run removes its
  # staging folder and ends with its set, the third member's after it with
  # its own, mine keeping its file.
  case_name="fw: nobody swaps uid $OTHER's private folder with its staging folder of a run killed at rename 66"
  out=$WORK/mine
  team_folder $out 0
  run 0 bash -c 'umask 002 && exec "$@"' _ "$FW" "${VL4[@]}" $out
  member $OTHER bash -c 'mkdir -m 2700 "$1/mine" && echo others >"$1/mine/p"' _ $out
  team $OTHER && killed rename:66 "${team[@]}" "$FW" "${VL5[@]}" $out
  stage="$(cd $out && ls -A | grep '^\.fw_run\.stage\.')"
  dead="$(echo "$stage" | sed -n -E 's/^\.fw_run\.stage\.([0-9]+)-.*/\1/p')"
  [ -n "$dead" ] || fail "the killed run left no staging folder: $(hidden $out)"
  member $NOBODY bash -c 'mv "$1/mine" "$1/x" && mv "$1/$2" "$1/mine" && mv "$1/x" "$1/$2"' _ $out $stage ||
    fail "nobody could not swap the folders"
  run 1 bash -c 'umask 002 && exec "$@"' _ "$FW" "${VL4[@]}" $out
  expect_lines run.txt "^fw_run" "fw_run: $out/$stage: is a folder of uid $OTHER at a staging folder's name, which no run made as it is (without its run's lock, or of a mode no run gives it): another user who may rename in $out may have moved it there in place of a staging folder (with a commit cut short), so no run writes there while it lies there. Ask uid $OTHER to look into it and to move it back where it belongs (removing only what is not wanted) and put back a staging folder moved from that name, then run again, or write into another folder."
  team $THIRD && run 1 "${team[@]}" "$FW" "${VL4[@]}" $out
  expect_lines run.txt "^fw_run" "fw_run: $out/$stage: a staging folder that may hold a commit journal (it cannot be looked into), which belongs to another user, uid $OTHER; a run acts only on what its own user's runs left: this user cannot tell a staging folder of that user's (which that user's next run into $out repairs) from a folder moved there. Ask uid $OTHER to look into it and to run there again, or write into another folder."
  [ "$(cat $out/$stage/p)" = others ] || fail "other's file is not as other left it"
  member $OTHER ls $out/$stage >/dev/null || fail "other could not look into the folder"
  # (Other's own run, which the third member was told to ask for, says
  # how the folder may have come there and the step that loses nothing.)
  team $OTHER && run 0 "${team[@]}" "$FW" "${VL5[@]}" $out
  expect_grep run.txt "$out/$stage: a staging folder without its run's lock.*\. Another user who may rename in $out may have moved a folder of yours there in place of a staging folder: look into it, move it back where it belongs \(removing only what is not wanted\) and put back a staging folder moved from that name, then run again\.$"
  [ "$(cat $out/$stage/p)" = others ] || fail "other's file is not as other left it"
  member $OTHER bash -c 'mv "$1/mine" "$1/x" && mv "$1/$2" "$1/mine" && mv "$1/x" "$1/$2"' _ $out $stage ||
    fail "other could not follow the step"
  team $OTHER && run 0 "${team[@]}" "$FW" "${VL5[@]}" $out
  expect_lines run.txt "^Repaired" "Repaired $out: removed the staging folder of a run that ended (process $dead)"
  mv $out/mine mine.aside && holds fw $out refvl5 && mv mine.aside $out/mine
  team $THIRD && run 0 "${team[@]}" "$FW" "${VL4[@]}" $out
  mv $out/mine mine.aside && holds fw $out refvl4 && mv mine.aside $out/mine
  [ "$(cat $out/mine/p)" = others ] || fail "other's file is lost"
fi

if [ "$PART" = words ]; then
  run 0 "$FW" "${VL4[@]}" "$WORK/refvl4"
  mkdir -m 755 home && chown $OTHER:$OTHER home
  member $OTHER mkdir home/fw

  case_name="other's fw_run under flock of its output folder"
  run 0 "${as_other[@]}" flock "$WORK/home/fw" "$FW" "${VL4[@]}" "$WORK/home/fw"
  grep -q -F 'is locked by a process that is no run' run.txt && fail "warned: $(grep -F 'is locked' run.txt)"
  fw_holds home/fw refvl4

  case_name="other's fw_run while flock holds its output folder and passes the lock on to no one"
  run 0 "${as_other[@]}" flock -o "$WORK/home/fw" "$FW" "${VL4[@]}" "$WORK/home/fw"
  expect_grep run.txt "^Warning: $WORK/home/fw is locked by a process that is no run of this user's, so this run writes there without the folder's lock"
  grep -q -F 'must not overlap' run.txt && fail "still says: $(grep -F 'must not overlap' run.txt)"
  fw_holds home/fw refvl4
fi

if [ "$PART" = stays ]; then
  run 0 "$FW" "${VL4[@]}" "$WORK/refvl4"
  # only_vl4 <folder>: the folder holds vl4's files and folders, byte for
  # byte, its record and nothing else.
  only_vl4() {
    diff -r -x .fw_run.outputs "$WORK/refvl4" "$1" >diff.txt 2>&1 || fail "$1 is not vl4's set: $(head -3 diff.txt)"
    [ -f "$1/.fw_run.outputs" ] || fail "$1 holds no record"
  }
  # under <uid> <umask>: $under, the words that run a program as that user
  # in group 4242 too (root as itself), under that umask.
  under() {
    under=(bash -c 'umask '$2' && exec "$@"' _)
    [ "$1" = 0 ] || under=(setpriv --reuid=$1 --regid=$1 --groups=$GROUP "${under[@]}")
  }
  # as_member <uid> <umask> <program and arguments...>: so run.
  as_member() {
    under "$1" "$2"
    shift 2
    "${under[@]}" "$@"
  }
  # kept_out <uid>: from run.txt's warning, the paths that stay in folders
  # of that user's that the run's user may not change ($paths, one a line,
  # the files first), and the folders it offers to open (chmod g+wx,
  # $opened).
  kept_out() {
    local line
    local whose="uid $1"
    [ "$1" != 0 ] || whose="root (uid 0)"
    line="$(grep -F "These stay in folders of another user's, $whose, that this user may not change: " run.txt)"
    [ -n "$line" ] || fail "no word of what stays in folders of uid $1's: $(grep '^Warning' run.txt)"
    paths="$(echo "$line" | sed -e 's/.*that this user may not change: //' -e 's/\. That user may remove them.*//' | sed 's/, /\n/g')"
    opened="$(echo "$line" | sed -n 's/.*(chmod g+wx \([^)]*\)).*/\1/p')"
  }
  # removed_as <uid>: that user removes $paths, the files, then the folders.
  removed_as() {
    local path
    for path in $paths; do
      case $path in
        */) as_member $1 022 rmdir "$path" || fail "uid $1 could not remove $path" ;;
        *) as_member $1 022 rm "$path" || fail "uid $1 could not remove $path" ;;
      esac
    done
  }

  # Members in turn, the last one's run offered files it may not remove.
  # Each case: the folder (a team folder of root's, or uid 65533's own), the
  # turns "<uid>/<umask>/<data set>", the user whose folders keep the last
  # one out, whether the run offers to open them to the group, and which
  # step is followed: "theirs" (that user removes them), "group" (that user
  # opens the folders, the last one removes them), "elsewhere" (the last
  # one writes into another folder). Each ends with exactly vl4's set.
  while read -r n setup turns keeper group step; do
    case_name="$setup folder, turns $turns, the step \"$step\" followed"
    dir=$WORK/stays$n
    case $setup in
      team) team_folder $dir 0 ;;
      own) mkdir -m 755 $dir && chown $OTHER:$OTHER $dir ;;
    esac
    for turn in ${turns//,/ }; do
      IFS=/ read -r uid mask data <<<"$turn"
      case $data in
        vl4) data_set=("${VL4[@]}") ;;
        vl5) data_set=("${VL5[@]}") ;;
      esac
      under $uid $mask
      run 0 "${under[@]}" "$FW" "${data_set[@]}" $dir
    done
    kept_out $keeper
    [ -n "$paths" ] || fail "nothing named as staying"
    if [ $group = yes ]; then
      [ -n "$opened" ] || fail "no folders offered to open: $(grep '^Warning' run.txt)"
    else
      [ -z "$opened" ] || fail "folders offered to open that the group would not let the user change: $opened"
    fi
    case $step in
      theirs) removed_as $keeper ;;
      group)
        as_member $keeper 022 chmod g+wx $opened || fail "uid $keeper could not open $opened"
        removed_as $uid ;;
      elsewhere)
        mkdir $dir-elsewhere && chown $uid $dir-elsewhere
        run 0 "${under[@]}" "$FW" "${data_set[@]}" $dir-elsewhere
        dir=$dir-elsewhere ;;
    esac
    only_vl4 $dir
  done <<ROWS
    1 team $THIRD/002/vl4,$OTHER/022/vl5,$THIRD/002/vl4 $OTHER yes theirs
    2 team $THIRD/002/vl4,$OTHER/022/vl5,$THIRD/002/vl4 $OTHER yes group
    3 team $THIRD/002/vl4,$OTHER/022/vl5,$THIRD/002/vl4 $OTHER yes elsewhere
    4 own  $OTHER/022/vl4,0/022/vl5,$OTHER/022/vl4       0      no  theirs
ROWS

  # Another member's record that this user may not read (a run under umask
  # 077): left as it is, said with the step that lets the next run take
  # it, which, followed, it does, and with what follows from the record
  # the run cannot write (no later run removes its outputs). The files that
  # record lists that this user may not read either stay, said in one line
  # with whose they are, that no later run removes them (the record that
  # listed them is replaced) and that their owner may remove them, which,
  # followed with the other steps of that line, leaves exactly vl4's set.
  case_name="a member's record after another member's run under umask 077"
  dir=$WORK/private
  team_folder $dir 0
  under $THIRD 002
  run 0 "${under[@]}" "$FW" "${VL4[@]}" $dir
  under $OTHER 077
  run 0 "${under[@]}" "$FW" "${VL5[@]}" $dir
  record="$(stat -c '%i %U %a' $dir/.fw_run.outputs)"
  under $THIRD 002
  run 0 "${under[@]}" "$FW" "${VL4[@]}" $dir
  expect_lines run.txt "^Warning" "Warning: $dir/.fw_run.outputs belongs to another user, uid $OTHER, and this user may not read it: this run takes nothing from it and writes no record of its own there, so no later run removes this run's outputs. Once uid $OTHER lets this user read it (chmod g+r $dir/.fw_run.outputs), the next run here takes it"
  [ "$(stat -c '%i %U %a' $dir/.fw_run.outputs)" = "$record" ] || fail "the record changed: $(ls -l $dir/.fw_run.outputs)"
  as_member $OTHER 022 chmod g+r $dir/.fw_run.outputs || fail "uid $OTHER could not open its record"
  under $THIRD 002
  run 0 "${under[@]}" "$FW" "${VL4[@]}" $dir
  grep -q -F "this user may not read it: this run takes nothing from it" run.txt && fail "the record is still not read"
  [ "$(stat -c %u $dir/.fw_run.outputs)" = $THIRD ] || fail "the run wrote no record of its own"
  # (What that run wrote that this one does not is named, not left unsaid.)
  for file in frames/PHY_CAL.bin frames/HNOC_ARRAYX0Y0/HNOC_AVMM.bin; do
    grep -q -F "$dir/$file" run.txt || fail "$file is not named: $(grep -E '^(Kept|Warning)' run.txt | head -3)"
  done
  grep -q '^Kept' run.txt && fail "said file by file: $(grep '^Kept' run.txt | head -2)"
  line="$(grep -F "These of uid $OTHER's stay, which this user may not read, so they were not compared: " run.txt)"
  [ -n "$line" ] || fail "the files this user may not read are not said with whose they are: $(grep '^Warning' run.txt | cut -c1-300)"
  case "$line" in
    *". This run's record replaces the one that listed them, so no later run removes them: that user may remove them") ;;
    *) fail "what follows the files this user may not read: ${line##*, so they were not compared: }" ;;
  esac
  unreadable="$(echo "$line" | sed -e 's/.*, so they were not compared: //' -e "s/\. This run's record replaces.*//" | sed 's/, /\n/g')"
  echo "$unreadable" | grep -q -x -F "$dir/frames/PHY_CAL.bin" || fail "PHY_CAL.bin is not among them: $unreadable"
  kept_out $OTHER
  paths="$unreadable
$paths"
  removed_as $OTHER
  under $THIRD 002
  run 0 "${under[@]}" "$FW" "${VL4[@]}" $dir
  grep -q '^Warning' run.txt && fail "warned once the steps were followed: $(grep '^Warning' run.txt | cut -c1-300)"
  only_vl4 $dir

  # The same step followed, but the member under umask 077 runs again
  # before the other member: its new record keeps who may read its own
  # record it replaces (the group, as the step opened it), so the other
  # member's next run takes it, and no run after the step is told again
  # that its record cannot be read.
  case_name="a member's record opened as asked, then that member's run under umask 077"
  dir=$WORK/private_again
  team_folder $dir 0
  under $THIRD 002
  run 0 "${under[@]}" "$FW" "${VL4[@]}" $dir
  under $OTHER 077
  run 0 "${under[@]}" "$FW" "${VL5[@]}" $dir
  under $THIRD 002
  run 0 "${under[@]}" "$FW" "${VL4[@]}" $dir
  grep -q -F "(chmod g+r $dir/.fw_run.outputs)" run.txt || fail "no step to open the record: $(grep '^Warning' run.txt | cut -c1-200)"
  as_member $OTHER 077 chmod g+r $dir/.fw_run.outputs || fail "uid $OTHER could not open its record"
  under $OTHER 077
  run 0 "${under[@]}" "$FW" "${VL5[@]}" $dir
  [ "$(stat -c '%U %a' $dir/.fw_run.outputs)" = "$(stat -c %U $dir/.fw_run.outputs) 640" ] ||
    fail "the record opened by the step is not kept so: $(stat -c '%U %a' $dir/.fw_run.outputs)"
  under $THIRD 002
  run 0 "${under[@]}" "$FW" "${VL4[@]}" $dir
  grep -q -F "this user may not read it" run.txt && fail "the record is again not read: $(grep '^Warning' run.txt | cut -c1-200)"
  [ "$(stat -c %u $dir/.fw_run.outputs)" = $THIRD ] || fail "the run wrote no record of its own"

  # A member's folders made under umask 077 (2700) keep the next member's
  # run from looking at what the record lists there: refused, naming those
  # folders, whose they are and the steps that work for that user, each of
  # which, followed literally by that user, lets the run write its set
  # (removed, the folders hold exactly that set; opened, that member's
  # files the run does not write stay, as its record is not this user's to
  # read). Removed, the record the run may not read is opened as its
  # warning says, and the members' runs after it end with their sets.
  run 0 "$FW" "${VL5[@]}" "$WORK/refvl5"
  for step in chmod rm; do
    case_name="a member's run after another member's under umask 077, that member following the step ($step)"
    dir=$WORK/unsearched-$step
    team_folder $dir 0
    as_member $THIRD 077 "$FW" "${VL4[@]}" $dir >/dev/null 2>&1 || fail "uid $THIRD's run under umask 077 failed"
    under $OTHER 002
    run 1 "${under[@]}" "$FW" "${VL5[@]}" $dir
    folders="$dir/frames $dir/golden"
    expect_grep run.txt "^fw_run: $dir/frames/[A-Z_]+\.bin cannot be looked at \(Permission denied\); $dir/frames and $dir/golden are folders of uid $THIRD that this user may not search or read: ask uid $THIRD to open them to the group \(chmod -R g\+rwX $folders\) or to remove them \(rm -r $folders\), then run again, or write into another folder; no output of the run was put in place$"
    case $step in
      chmod) as_member $THIRD 077 chmod -R g+rwX $folders || fail "uid $THIRD could not follow the step" ;;
      rm) as_member $THIRD 077 rm -r $folders || fail "uid $THIRD could not follow the step" ;;
    esac
    under $OTHER 002
    run 0 "${under[@]}" "$FW" "${VL5[@]}" $dir
    diff -r -x .fw_run.outputs "$WORK/refvl5" $dir >diff.txt 2>&1 || [ $step = chmod ] || fail "$dir is not vl5's set: $(head -3 diff.txt)"
    [ -z "$(hidden $dir)" ] || fail "left in $dir: $(hidden $dir)"
    [ $step = rm ] || continue
    # That run wrote no record beside the third user's, which it may not read,
    # and said the step that lets the next run take it: followed, the next
    # run ends with exactly vl5's set, and the third user's runs after it with
    # exactly vl4's (the folders the run without a record made go once
    # empty, as those of a run whose record lists them).
    opening="$(sed -n "s|.*uid $THIRD lets this user read it (\(chmod g+r $dir/\.fw_run\.outputs\)), the next run here takes it.*|\1|p" run.txt)"
    [ -n "$opening" ] || fail "no step to let the next run read the record: $(grep '^Warning' run.txt | cut -c1-300)"
    as_member $THIRD 077 $opening || fail "uid $THIRD could not follow the step ($opening)"
    under $OTHER 002
    run 0 "${under[@]}" "$FW" "${VL5[@]}" $dir
    diff -r -x .fw_run.outputs "$WORK/refvl5" $dir >diff.txt 2>&1 || fail "$dir is not vl5's set: $(head -3 diff.txt)"
    under $THIRD 077
    for turn in 1 2; do
      run 0 "${under[@]}" "$FW" "${VL4[@]}" $dir
      only_vl4 $dir
    done
  done
fi

finish "the team's setups were written, and what others may have put there refused" run.txt
