#!/usr/bin/env bash
# What a killed run left, repaired by the next run whatever happened to it
# meanwhile, and commits that fail part way. A is asm2_run of varlo_pr, B
# of varlo_pr_rev2 (another SOF and other mask files), both with the PR
# knobs; fw_run writes vl4 over brenic3 (or vl5). "Killed at a call" means
# the stop shim sends SIGKILL there. In parts:
#   - pids: the files a killed run left carry the number of a process that
#     runs (this script's, the first process's): the next run finishes the
#     commit all the same, once, and commits its own set beside nothing;
#     with a fresh pid namespace (as root, where unshare works) the run
#     after the killed one has the killed one's number;
#   - cuts: a journal cut at several lengths (empty, in its header, before
#     its end line) was never put in place by a commit that began: the
#     next run drops it with its temporary files; the whole one is finished;
#   - moved: the folder moved after the kill is repaired where it is now;
#   - changed: an output the user changed after a kill is kept, and a stop
#     during the repair waits for it; of the files a record lists that
#     changed, a hundred are named and the rest counted;
#   - links: a SOF that is a link into another folder: both folders are
#     held by the run and repaired by the next run into either; fw_run
#     refuses a link in its output folder before it generates anything;
#   - failing: every rename from some point on fails (the commit's and its
#     undo's): the run says which output holds its new file and that the
#     next run puts the previous one back, and the next run does.
# Usage: repairs_test.sh <asm2_run> <fw_run> <stop shim> <samples folder> <part>
source "$(dirname "$0")/runs_start.sh" "$@"
source "$(dirname "$0")/runs_common.sh"

case_name="the runs into new folders"
run 0 "$ASM" "${A[@]}" --out refA/pr.sof
run 0 "$ASM" "${B[@]}" --out refB/pr.sof
run 0 "$FW" "${VL4[@]}" ref_vl4
run 0 "$FW" "${BRENIC3[@]}" ref_brenic3
cmp -s refA/pr.sof refB/pr.sof && fail "A and B write the same SOF"

if [ "$PART" = pids ]; then
  for pid in $$ 1; do
    case_name="asm2_run: a journal and temporary files carrying the number $pid of a process that runs"
    rm -rf out && cp -a refA out
    killed "$(after_journal 6 refA "$ASM" "${B[@]}" --out OUT/pr.sof)" "$ASM" "${B[@]}" --out out/pr.sof
    carry_pid out "$pid"
    run 0 "$ASM" "${A[@]}" --out out/pr.sof
    expect_grep run.txt "^Repaired $WORK/out: finished the commit of 8 files of a run that ended \\(process $pid\\)$"
    asm_holds out refA
    # Nothing is replayed later, by a run of any number.
    run 2 "$ASM" "${CONFLICT[@]}" --out out/pr.sof
    grep -q '^Repaired' run.txt && fail "a later run repaired again: $(grep '^Repaired' run.txt)"
    asm_holds out refA

    case_name="fw_run: a staging folder carrying the number $pid of a process that runs"
    rm -rf fw && cp -a ref_brenic3 fw
    killed "$(after_journal 4 ref_brenic3 "$FW" "${VL4[@]}" OUT)" "$FW" "${VL4[@]}" fw
    carry_pid fw "$pid"
    [ -n "$(ls -A fw | grep "^\\.fw_run\\.stage\\.$pid-")" ] || fail "no staging folder of process $pid: $(ls -A fw)"
    run 0 "$FW" "${BRENIC3[@]}" fw
    expect_grep run.txt "^Repaired fw: finished the commit of [0-9]+ files of a run that ended \\(process $pid\\)$"
    fw_holds fw ref_brenic3
  done

  # A fresh pid namespace gives its first processes the same numbers: the
  # run after the killed one has the killed one's.
  if unshare -pfm --mount-proc true 2>/dev/null; then
    case_name="asm2_run in fresh pid namespaces"
    # in_namespace <program and arguments...>: run as the namespace's
    # second process (after a shell), as a container's first command is.
    in_namespace() { unshare -pfm --mount-proc bash -c '"$@"; exit $?' _ "$@"; }
    rm -rf out && cp -a refA out
    at="$(after_journal 6 refA "$ASM" "${B[@]}" --out OUT/pr.sof)"
    (in_namespace env FWX_STOP_AT="$at" LD_PRELOAD="$SHIM" "$ASM" "${B[@]}" --out out/pr.sof >killed.txt 2>&1)
    [ -n "$(hidden out)" ] || fail "the killed run left nothing"
    journal="$(cd out && ls -A | grep '^\.journal\..*\.journal$')"
    in_namespace "$ASM" "${A[@]}" --out out/pr.sof >run.txt 2>&1 || fail "the run after the kill: exit code $?"
    expect_grep run.txt "^Repaired $WORK/out: finished the commit of 8 files of a run that ended \\(process [0-9]+\\)$"
    asm_holds out refA
    run 2 "$ASM" "${CONFLICT[@]}" --out out/pr.sof
    grep -q '^Repaired' run.txt && fail "a later run repaired again: $(grep '^Repaired' run.txt)"
    asm_holds out refA
    # A user's file that bears the name of the journal the same run, with
    # the same process number, writes again stays as it is.
    echo "my notes" >"out/$journal"
    in_namespace "$ASM" "${B[@]}" --out out/pr.sof >run.txt 2>&1 || fail "B with the user's file: exit code $?"
    [ "$(cat "out/$journal" 2>/dev/null)" = "my notes" ] || fail "the user's $journal is gone or changed"
    rm -f "out/$journal"
    asm_holds out refB
  else
    echo "(no fresh pid namespace here: the namespace case is left out)"
  fi
fi

if [ "$PART" = cuts ]; then
  for program in asm fw; do
    rm -rf saved
    if [ $program = asm ]; then
      # The journal in place, the first output not moved yet.
      at="$(after_journal 1 refB "$ASM" "${A[@]}" --out OUT/pr.sof)"
      cp -a refB saved
      killed "$at" "$ASM" "${A[@]}" --out saved/pr.sof
      journal="$(cd saved && ls -A | grep '\.journal$')"
    else
      at="$(after_journal 1 ref_brenic3 "$FW" "${VL4[@]}" OUT)"
      cp -a ref_brenic3 saved
      killed "$at" "$FW" "${VL4[@]}" saved
      journal="$(cd saved && find . -name .fw_run.journal | sed 's|^\./||')"
    fi
    [ -n "$journal" ] && [ -f "saved/$journal" ] || { fail "$program: no journal left: $(find saved -name '.*')"; continue; }
    size=$(stat -c %s "saved/$journal")
    for length in 0 1 20 $((size / 2)) $((size - 1)) $size; do
      case_name="$program: a journal cut at $length of its $size bytes"
      rm -rf out && cp -a saved out
      truncate -s "$length" "out/$journal"
      if [ $program = asm ]; then
        run 0 "$ASM" "${A[@]}" --out out/pr.sof
        asm_holds out refA
      else
        run 0 "$FW" "${VL4[@]}" out
        fw_holds out ref_vl4
        [ -z "$(hidden out)" ] || fail "left in out: $(hidden out)"
      fi
      expect_grep run.txt "^Repaired "
    done
  done
fi

if [ "$PART" = moved ]; then
  case_name="asm2_run: a folder moved after a kill"
  at="$(after_journal 3 refB "$ASM" "${A[@]}" --out OUT/pr.sof)"
  rm -rf mv1 mv2 && cp -a refB mv1
  killed "$at" "$ASM" "${A[@]}" --out mv1/pr.sof
  mv mv1 mv2
  run 0 "$ASM" "${A[@]}" --out mv2/pr.sof
  expect_grep run.txt "^Repaired $WORK/mv2: finished the commit of 8 files of a run that ended \\(process [0-9]+\\)$"
  asm_holds mv2 refA
  case_name="fw_run: a folder moved after a kill"
  at="$(after_journal 4 ref_brenic3 "$FW" "${VL4[@]}" OUT)"
  rm -rf mv1 mv2 && cp -a ref_brenic3 mv1
  killed "$at" "$FW" "${VL4[@]}" mv1
  mv mv1 mv2
  run 0 "$FW" "${VL4[@]}" mv2
  expect_grep run.txt "^Repaired mv2: finished the commit of [0-9]+ files of a run that ended \\(process [0-9]+\\)$"
  fw_holds mv2 ref_vl4
  [ -z "$(hidden mv2)" ] || fail "left in mv2: $(hidden mv2)"
fi

if [ "$PART" = changed ]; then
  case_name="fw_run: an output the user changes after a kill is kept"
  rm -rf f && cp -a ref_vl4 f
  killed "$(after_journal 1 ref_vl4 "$FW" "${BRENIC3[@]}" OUT)" "$FW" "${BRENIC3[@]}" f
  sleep 0.05  # the change comes later than the journal, as a user's does
  echo "my edit" >>f/frames/FW_PARAMS.bin
  cp f/frames/FW_PARAMS.bin edited.bin
  run 0 "$FW" "${BRENIC3[@]}" f
  expect_grep run.txt "^Repaired f: undid the commit of [0-9]+ files \\(finishing it would replace $WORK/f/frames/FW_PARAMS.bin, changed since\\) of a run that ended"
  expect_grep run.txt "^Kept f/frames/FW_PARAMS.bin: it changed since the run that wrote it"
  cmp -s f/frames/FW_PARAMS.bin edited.bin || fail "the user's edit is gone"
  [ -z "$(hidden f)" ] || fail "left in f: $(hidden f)"

  case_name="fw_run: of 150 changed files its record lists, a hundred are named, the rest counted"
  rm -rf f && cp -a ref_vl4 f
  mkdir f/k
  for i in $(seq 100 249); do
    echo y >f/k/x$i.bin
    printf '%064d 1 k/x%d.bin\n' 0 $i >>f/.fw_run.outputs
  done
  run 0 "$FW" "${VL4[@]}" f
  [ "$(grep -c '^Kept f/k/x[0-9]*\.bin: it changed since the run that wrote it, so it is not removed$' run.txt)" = 100 ] ||
    fail "not a hundred named: $(grep -c '^Kept' run.txt) Kept lines"
  expect_grep run.txt "^Kept 50 more files in f for the same reason: it changed since the run that wrote it, so it is not removed$"
  [ "$(ls f/k | wc -l)" = 150 ] || fail "kept files are gone: $(ls f/k | wc -l) left"

  case_name="fw_run: a stop during a repair waits for it"
  rm -rf f && cp -a ref_vl4 f
  killed "$(after_journal 2 ref_vl4 "$FW" "${BRENIC3[@]}" OUT)" "$FW" "${BRENIC3[@]}" f
  # Stopped at the repair's fifth rename, and held there a while: the
  # repair ends first, then the stop.
  (FWX_STOP_AT=rename:5 FWX_STOP_SIGNAL=TERM FWX_STOP_WAIT=1 LD_PRELOAD="$SHIM" timeout 60 "$FW" "${BRENIC3[@]}" f \
    >run.txt 2>&1; exit $?)
  code=$?
  [ $code -eq 143 ] || fail "exit code $code, not 143: $(tail -2 run.txt)"
  fw_holds f ref_brenic3
  [ -z "$(hidden f)" ] || fail "left in f: $(hidden f)"

  case_name="asm2_run: a SOF the user writes after a kill is kept"
  rm -rf out && cp -a refA out
  killed "$(after_journal 1 refA "$ASM" "${B[@]}" --out OUT/pr.sof)" "$ASM" "${B[@]}" --out out/pr.sof
  sleep 0.05
  echo "the user's SOF" >out/pr.sof
  run 2 "$ASM" "${CONFLICT[@]}" --out out/x.sof
  expect_grep run.txt "^Repaired $WORK/out: undid the commit of 8 files \\(finishing it would replace $WORK/out/pr.sof, changed since\\)"
  [ "$(cat out/pr.sof)" = "the user's SOF" ] || fail "the user's SOF is gone"
  cmp -s out/top.u2.cmsf refA/top.u2.cmsf || fail "top.u2.cmsf is not A's"
  [ -z "$(hidden out)" ] || fail "left in out: $(hidden out)"

  case_name="asm2_run: a linked pair whose mask folder was moved beside another folder of the SOF's folder's name"
  rm -rf pp elsewhere && mkdir -p pp/la elsewhere && : >pp/real.sof
  ln -s ../real.sof pp/la/pr.sof
  run 0 "$ASM" "${A[@]}" --out pp/la/pr.sof
  killed rename:6 "$ASM" "${B[@]}" --out pp/la/pr.sof
  mv pp/la elsewhere/la
  run 1 "$ASM" "${CONFLICT[@]}" --out elsewhere/la/x.sof
  expect_grep run.txt "it spans the folder $WORK/elsewhere too, but the folder there is another one than the commit wrote into"
  mv elsewhere/la pp/la
  run 2 "$ASM" "${CONFLICT[@]}" --out pp/x.sof
  expect_grep run.txt "^Repaired $WORK/pp: "
  expect_grep run.txt "^Repaired $WORK/pp/la: "
  if cmp -s pp/real.sof refA/pr.sof; then
    cmp -s pp/la/top.u2.cmsf refA/top.u2.cmsf || fail "the SOF is A's, top.u2.cmsf is not"
  else
    cmp -s pp/real.sof refB/pr.sof && cmp -s pp/la/top.u2.cmsf refB/top.u2.cmsf || fail "the pair is neither A's nor B's"
  fi
  [ -z "$(hidden pp)" ] || fail "left: $(hidden pp)"
fi

if [ "$PART" = links ]; then
  case_name="asm2_run: a SOF that is a link into another folder"
  linked_pair_killed
  [ -n "$(hidden lb)" ] || fail "the killed run left nothing in lb"
  run 0 "$ASM" "${A[@]}" --out la/pr.sof
  expect_grep run.txt "^Repaired $WORK/lb: "
  expect_grep run.txt "^Repaired $WORK/la: "
  cmp -s lb/real.sof refA/pr.sof || fail "lb/real.sof is not A's SOF"
  [ -L la/pr.sof ] || fail "la/pr.sof is no longer a link"
  for file in $(ls refA | grep -v -e '^pr.sof$' -e '^asm2_statistics.log$' -e '\.asm_debug_regions\.log$'); do
    cmp -s "la/$file" "refA/$file" || fail "la/$file is not A's"
  done
  [ -z "$(hidden la)$(hidden lb)" ] || fail "left: $(hidden la) $(hidden lb)"
  run 0 "$ASM" "${A[@]}" --out lb/other.sof
  grep -q '^Repaired' run.txt && fail "lb was repaired again: $(grep '^Repaired' run.txt)"

  case_name="asm2_run: a SOF linked into a folder on another file system"
  other="$(mktemp -d /dev/shm/repairs.XXXXXX 2>/dev/null)"
  if [ -n "$other" ] && [ "$(stat -c %d "$other")" != "$(stat -c %d .)" ]; then
    trap 'rm -rf "$WORK" "$other"' EXIT
    mkdir lc
    : >"$other/real.sof"
    ln -s "$other/real.sof" lc/pr.sof
    run 0 "$ASM" "${A[@]}" --out lc/pr.sof
    killed "rename:$last" "$ASM" "${B[@]}" --out lc/pr.sof
    [ -n "$(hidden "$other")" ] || fail "the killed run left nothing in $other"
    run 0 "$ASM" "${A[@]}" --out lc/pr.sof
    expect_grep run.txt "^Repaired $other: "
    expect_grep run.txt "^Repaired $WORK/lc: "
    cmp -s "$other/real.sof" refA/pr.sof || fail "$other/real.sof is not A's SOF"
    for file in $(ls refA | grep -v -e '^pr.sof$' -e '^asm2_statistics.log$' -e '\.asm_debug_regions\.log$'); do
      cmp -s "lc/$file" "refA/$file" || fail "lc/$file is not A's"
    done
    [ -z "$(hidden lc)$(hidden "$other")" ] || fail "left: $(hidden lc) $(hidden "$other")"
  fi

  case_name="asm2_run: a run straight into the folder a linked SOF lies in, while a run through the link writes"
  stopped_then fsync:1 "$ASM" "${A[@]}" --out la/pr.sof
  run 1 "$ASM" "${A[@]}" --out lb/other.sof
  expect_grep run.txt "another run is writing its outputs into $WORK/lb \(process $held, asm2_run, stopped: resume it with fg or kill -CONT $held, or end it with kill $held then kill -CONT $held, then run again\)$"
  kill -CONT "$held"
  wait $waiter || fail "the held run: exit code $?"

  # The refusal's other way, followed as it says: the stopped run ended
  # with kill, then resumed; the run then writes its outputs.
  case_name="asm2_run: a stopped run ended as the refusal says, then a run"
  rm -rf lb && mkdir lb
  stopped_then fsync:1 "$ASM" "${A[@]}" --out lb/pr.sof
  run 1 "$ASM" "${A[@]}" --out lb/other.sof
  expect_grep run.txt "or end it with kill $held then kill -CONT $held, then run again\)$"
  kill "$held"
  kill -CONT "$held"
  wait $waiter && fail "the ended run exited 0"
  run 0 "$ASM" "${A[@]}" --out lb/other.sof
  [ -z "$(hidden lb)" ] || fail "left: $(hidden lb)"

  case_name="fw_run: a link in the output folder"
  rm -rf fw user
  run 0 "$FW" "${VL5[@]}" fw
  mkdir user
  for file in fw/golden/SECTOR_ARRAYX0Y1/*; do echo "the user's $(basename "$file")" >"user/$(basename "$file")"; done
  cp -a user user_before
  rm -rf fw/golden/SECTOR_ARRAYX0Y1
  ln -s ../../user fw/golden/SECTOR_ARRAYX0Y1
  cp -a fw fw_before
  run 1 "$FW" "${VL5[@]}" fw
  expect_grep run.txt "^fw_run: fw/golden/SECTOR_ARRAYX0Y1 is a symbolic link: fw_run neither writes through a link in its output folder nor replaces one"
  diff -r user_before user >/dev/null || fail "the user's folder changed"
  [ "$(cd fw && find . | sort)" = "$(cd fw_before && find . | sort)" ] || fail "the output folder changed"
fi

if [ "$PART" = failing ]; then
  case_name="asm2_run: every rename fails from the fifth on"
  rm -rf out && cp -a refB out
  (FWX_FAIL=rename:5 LD_PRELOAD="$SHIM" "$ASM" "${A[@]}" --out out/pr.sof >run.txt 2>&1)
  code=$?
  [ $code -eq 1 ] || fail "exit code $code, not 1"
  expect_grep run.txt "cannot be replaced \\(Input/output error\\); the run's other outputs were taken back, but $WORK/out/[^ ]+ holds the run's new file, and its previous file waits as $WORK/out/\\.[^ ]+\\.old until the next run into $WORK/out puts it back"
  grep -q "no output of the run was put in place" run.txt && fail "it says no output was put in place"
  # The next run (one that fails, and so commits nothing) puts the previous
  # set back.
  run 2 "$ASM" "${CONFLICT[@]}" --out out/pr.sof
  expect_grep run.txt "^Repaired $WORK/out: undid the commit of 8 files of a run that ended \\(process [0-9]+\\)$"
  asm_holds out refB

  case_name="fw_run: every rename fails from the eighth on"
  rm -rf fw && cp -a ref_brenic3 fw
  (FWX_FAIL=rename:8 LD_PRELOAD="$SHIM" "$FW" "${VL4[@]}" fw >run.txt 2>&1)
  code=$?
  [ $code -eq 1 ] || fail "exit code $code, not 1"
  expect_grep run.txt "^fw_run: cannot move the previous fw/[^ ]+ aside: Input/output error; the run's outputs were taken back, but the previous files .* could not be put back yet: the next run into fw puts them back$"
  # A run that fails once the folder is open (its text dump cannot be
  # written) puts the previous set back and nothing of its own.
  (FWX_FULL=blocks.txt LD_PRELOAD="$SHIM" "$FW" "${VL4[@]}" fw >run.txt 2>&1)
  expect_grep run.txt "^Repaired fw: undid the commit of [0-9]+ files of a run that ended \\(process [0-9]+\\)$"
  fw_holds fw ref_brenic3
  [ -z "$(hidden fw)" ] || fail "left in fw: $(hidden fw)"
fi

finish "every run repaired what it found" run.txt killed.txt
