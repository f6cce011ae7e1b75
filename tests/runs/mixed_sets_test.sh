#!/usr/bin/env bash
# A commit cut short must end as the old set or the new one, byte for
# byte, whatever the repair meets. A is asm2_run of varlo_pr, B of
# varlo_pr_rev2 (another SOF and another top.u2.cmsf); a "linked pair" is
# a folder of mask files whose pr.sof is a link to real.sof in a second
# folder, so that a commit spans two folders. "Killed at a call" means the
# stop shim sends SIGKILL there; the run that repairs last is one that
# fails (its design conflicts, or fw_run's text dump cannot be written), so
# what is left is what the repair made of it. In parts:
#   - other_path: B killed before its SOF is placed, then the folders
#     reached otherwise before the next runs: the mask folder through a
#     link to it, or moved below another folder (refused from either side,
#     naming the folder it misses, until the folder is back), or its SOF's
#     folder replaced by a link to it (refused, saying so, until put back);
#   - repair_killed: the repair of a commit over two folders (one it
#     finishes; one it undoes) killed at each of its calls, then repaired
#     again;
#   - full_undo: a commit whose renames fail from some point on while its
#     journal takes no more bytes (a full disk): asm2_run (B beside A's
#     outputs, under another SOF name, so its first outputs are new files)
#     and fw_run (vl4 over brenic3's outputs).
# Usage: mixed_sets_test.sh <asm2_run> <fw_run> <stop shim> <samples folder> <part>
source "$(dirname "$0")/runs_start.sh" "$@"
source "$(dirname "$0")/runs_common.sh"

# quiet <program and arguments...>: run, its output in run.txt, its exit
# code answered (a kill's word from the shell left out).
quiet() { ("$@" >run.txt 2>&1; exit $?) 2>/dev/null; }
# of <file> <A's file> <B's file>: "A", "B" or "neither".
of() {
  if cmp -s "$1" "$2"; then echo A; elif cmp -s "$1" "$3"; then echo B; else echo neither; fi
}
# one_set <mask folder> <SOF>: the SOF and top.u2.cmsf are of one run.
one_set() {
  local sof cmsf
  sof="$(of "$2" refA/pr.sof refB/pr.sof)"
  cmsf="$(of "$1/top.u2.cmsf" refA/top.u2.cmsf refB/top.u2.cmsf)"
  [ "$sof" = "$cmsf" ] && [ "$sof" != neither ] || fail "the SOF is $sof's, top.u2.cmsf is $cmsf's"
}
# pair <folder> <mask folder> <SOF folder>: a linked pair holding A's
# outputs (the SOF folder sorts before or after the mask folder, so the
# commit's journals are written in either order).
pair() {
  rm -rf "$1" && mkdir -p "$1/$2" "$1/$3" && : >"$1/$3/real.sof"
  ln -s "../$3/real.sof" "$1/$2/pr.sof"
  quiet "$ASM" "${A[@]}" --out "$1/$2/pr.sof" || fail "A into the pair $1: exit code $?"
}

case_name="the runs into new folders"
quiet "$ASM" "${A[@]}" --out refA/pr.sof || fail "A: exit code $?"
quiet "$ASM" "${B[@]}" --out refB/pr.sof || fail "B: exit code $?"
cmp -s refA/pr.sof refB/pr.sof && fail "A and B write the same SOF"
cmp -s refA/top.u2.cmsf refB/top.u2.cmsf && fail "A and B write the same top.u2.cmsf"
# The renames of B into a linked pair: the journals', then the mask files',
# the SOF's last.
pair count la lb
logged log.txt "$ASM" "${B[@]}" --out count/la/pr.sof
last="$(awk '$1 == "rename" { n = $2 } END { print n }' log.txt)"
awk '$1 == "rename"' log.txt | tail -1 | grep -q '/lb/real\.sof$' || fail "the SOF is not renamed last: $(cat log.txt)"

if [ "$PART" = other_path ]; then
  # <case>|<how the mask folder is reached afterwards (relative to p)>
  while IFS='|' read -r name reached; do
    case_name="$name"
    pair p la lb
    quiet env FWX_STOP_AT="rename:$last" LD_PRELOAD="$SHIM" "$ASM" "${B[@]}" --out p/la/pr.sof
    [ $? -eq 137 ] || fail "B was not killed at its last rename"
    case "$reached" in
      x/L) mkdir p/x && ln -s ../la p/x/L ;;
      sub/la) mkdir p/sub && mv p/la p/sub/la ;;
    esac
    quiet "$ASM" "${CONFLICT[@]}" --out "p/$reached/x.sof"
    if [ "$reached" = sub/la ]; then
      # Moved apart: the commit is not decided without the folder it
      # misses, from either side, until the folder is back.
      expect_grep run.txt "it spans the folder $WORK/p/sub/lb too, which is not there \\(moved or removed\\); put the folder back"
      quiet "$ASM" "${CONFLICT[@]}" --out p/lb/y.sof
      expect_grep run.txt "it spans the folder $WORK/p/la too, which is not there \\(moved or removed\\); put the folder back"
      mv p/sub/la p/la
      reached=la
      quiet "$ASM" "${CONFLICT[@]}" --out p/la/x.sof
    fi
    quiet "$ASM" "${CONFLICT[@]}" --out p/lb/y.sof
    [ -z "$(hidden p/lb)$(hidden "p/$reached")" ] || fail "left: $(hidden p/lb) $(hidden "p/$reached")"
    one_set "p/$reached" p/lb/real.sof
  done <<'EOF'
the mask folder reached through a link to it|x/L
the mask folder moved below another folder, then back|sub/la
EOF
  case_name="the SOF's folder replaced by a link to it, then put back"
  pair p2 la lb
  quiet env FWX_STOP_AT="rename:$last" LD_PRELOAD="$SHIM" "$ASM" "${B[@]}" --out p2/la/pr.sof
  mv p2/lb p2/lb.real && ln -s lb.real p2/lb
  quiet "$ASM" "${CONFLICT[@]}" --out p2/la/x.sof
  expect_grep run.txt "it spans the folder $WORK/p2/lb too, which is a symbolic link now, not a folder; put the folder back"
  rm p2/lb && mv p2/lb.real p2/lb
  quiet "$ASM" "${CONFLICT[@]}" --out p2/la/x.sof
  quiet "$ASM" "${CONFLICT[@]}" --out p2/lb/y.sof
  [ -z "$(hidden p2/lb)$(hidden p2/la)" ] || fail "left: $(hidden p2/lb) $(hidden p2/la)"
  one_set p2/la p2/lb/real.sof
fi

if [ "$PART" = repair_killed ]; then
  # <case>|<mask folder>|<SOF folder>|<how B is cut short>
  # B killed at its first rename of an output: the repair finishes the
  # commit. Or B's renames fail from its eighth output on and it is killed
  # as it marks its journals undone: the repair undoes the commit. Either
  # repair is killed at each of its calls in turn (every write, rename,
  # link, unlink and fsync, up to the last that touches B's files); a
  # repair after it leaves one set, and nothing hidden.
  while IFS='|' read -r name masks sofs cut; do
    case_name="$name"
    pair q "$masks" "$sofs"
    quiet env FWX_WRITE_PATHS=journal $cut LD_PRELOAD="$SHIM" "$ASM" "${B[@]}" --out "q/$masks/pr.sof"
    [ $? -eq 137 ] || fail "B was not killed ($cut)"
    dead="$(ls -A "q/$masks" | sed -n -E 's/.*\.~([0-9]+)-[0-9]+\.(tmp|old|journal)$/\1/p' | head -1)"
    rm -rf saved && cp -a q saved
    rm -f repair.txt
    # The repairing run fails afterwards, by design (exit 2).
    quiet env FWX_STOP_LOG="$WORK/repair.txt" FWX_WRITE_PATHS=journal LD_PRELOAD="$SHIM" "$ASM" "${CONFLICT[@]}" \
      --out "q/$masks/x.sof"
    calls="$(awk -v p=".~$dead-" 'index($0, p) { last = $3 } END { print last }' repair.txt)"
    [ -n "$calls" ] && [ "$calls" -ge 5 ] || fail "the repair made only ${calls:-no} calls: $(cat repair.txt)"
    for at in $(seq 1 "${calls:-0}"); do
      case_name="$name, the repair killed at call $at"
      # The folders themselves stay (the journals know them by inode).
      for folder in "$masks" "$sofs"; do
        find "q/$folder" -mindepth 1 -delete && cp -a "saved/$folder/." "q/$folder/"
      done
      quiet env FWX_WRITE_PATHS=journal FWX_STOP_AT="any:$at" LD_PRELOAD="$SHIM" "$ASM" "${CONFLICT[@]}" \
        --out "q/$masks/x.sof"
      [ $? -eq 137 ] || fail "the repair was not killed at call $at"
      quiet "$ASM" "${CONFLICT[@]}" --out "q/$masks/x.sof"
      grep -q 'cannot be finished' run.txt && fail "the next repair refuses: $(grep 'cannot be finished' run.txt)"
      quiet "$ASM" "${CONFLICT[@]}" --out "q/$sofs/x.sof"
      [ -z "$(hidden "q/$masks")$(hidden "q/$sofs")" ] || fail "left: $(hidden "q/$masks") $(hidden "q/$sofs")"
      one_set "q/$masks" "q/$sofs/real.sof"
    done
  done <<EOF
a repair that finishes|la|lb|FWX_STOP_AT=rename:3
a repair that finishes, the SOF's folder first|lb|la|FWX_STOP_AT=rename:4
a repair that undoes|b|a|FWX_FAIL=rename:9 FWX_STOP_AT=write:4
a repair that undoes, before any journal is marked|b|a|FWX_FAIL=rename:9 FWX_STOP_AT=write:3
EOF
fi

if [ "$PART" = full_undo ]; then
  case_name="asm2_run: renames fail from the fifth output on, the journal's appends on a full disk"
  rm -rf n && cp -a refA n
  quiet env FWX_FULL='.journal$' FWX_FAIL=rename:6 LD_PRELOAD="$SHIM" "$ASM" "${B[@]}" --out n/pr2.sof
  [ $? -eq 1 ] || fail "B did not fail"
  expect_grep run.txt "; the commit could be neither finished nor taken back \\(its journal could not be marked: No space left on device\\): the next run into $WORK/n finishes it"
  quiet "$ASM" "${CONFLICT[@]}" --out n/pr.sof
  # B's new files are there all, or none.
  present=""
  for file in pr2.sof pr2.static.msf pr2.asm_debug_regions.log; do [ -e "n/$file" ] && present+=" $file"; done
  [ -z "$present" ] || [ "$present" = " pr2.sof pr2.static.msf pr2.asm_debug_regions.log" ] ||
    fail "of B's new files only$present are there"
  [ -z "$(hidden n)" ] || fail "left in n: $(hidden n)"

  case_name="fw_run: renames fail from the third output on, the journal's appends on a full disk"
  quiet "$FW" --run "$SAMPLES/pcf/brenic/brenic3_run.txtpb" ref_brenic3 || fail "brenic3: exit code $?"
  quiet "$FW" --run "$SAMPLES/pcf/varlo/vl4_run.txtpb" ref_vl4 || fail "vl4: exit code $?"
  rm -rf count_fw && cp -a ref_brenic3 count_fw
  logged log_fw.txt "$FW" --run "$SAMPLES/pcf/varlo/vl4_run.txtpb" count_fw
  # The third rename out of the staging folder into place.
  third="$(awk '$1 == "rename" && $4 ~ /\.fw_run\.stage\./ && $5 !~ /\.fw_run\.stage\./ { if (++k == 3) print $2 }' log_fw.txt)"
  rm -rf fw && cp -a ref_brenic3 fw
  quiet env FWX_FULL='/.fw_run.journal$' FWX_FAIL="rename:$third" LD_PRELOAD="$SHIM" "$FW" \
    --run "$SAMPLES/pcf/varlo/vl4_run.txtpb" fw
  [ $? -eq 1 ] || fail "vl4 did not fail"
  expect_grep run.txt "; the commit could be neither finished nor taken back \\(its journal could not be marked: No space left on device\\): the next run into fw finishes it$"
  # A run that fails once the folder is open: its text dump cannot be
  # written.
  quiet env FWX_FULL=blocks.txt LD_PRELOAD="$SHIM" "$FW" --run "$SAMPLES/pcf/varlo/vl4_run.txtpb" fw
  if ! diff -r ref_brenic3 fw >/dev/null 2>&1 && ! diff -r ref_vl4 fw >/dev/null 2>&1; then
    fail "fw holds neither brenic3's outputs nor vl4's: $(diff -r ref_brenic3 fw 2>&1 | grep '^Only' | tr '\n' ' ')"
  fi
fi

finish "every commit cut short ended as one set" run.txt
