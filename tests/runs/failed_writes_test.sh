#!/usr/bin/env bash
# Writes that fail, as on a full disk (the stop shim's FWX_FULL) or with
# standard output on /dev/full: each is a failed run, exit 1, named on
# standard error with the system's reason, and the output folder keeps an
# earlier run's outputs byte for byte:
#   - fw_run with the text dump, a golden image (of rows, of chains), a raw
#     frame file, a block group file, the top bitstream, the record and the
#     commit's journal on a full disk: the line names the file at its place
#     in the output folder (not in the staging folder) with "(No space left
#     on device)"; fw_run --manifest with the manifest on a full disk;
#   - asm2_run and fw_run with their report on /dev/full: "the report could
#     not be written to standard output (No space left on device); nothing
#     was put in place"; fw_run --check and --help, asm2_run --help: the
#     same line without the outputs.
# Usage: failed_writes_test.sh <asm2_run> <fw_run> <stop shim> <samples folder>
source "$(dirname "$0")/runs_start.sh" "$@"

PR=(--design "$SAMPLES/designs/varlo_pr.design")
FULL="No space left on device"

# same <folder> <copy>: the same entries (hidden ones included) with the
# same bytes.
same() {
  diff -r "$1" "$2" >diff.txt 2>&1 || fail "$1 is not as it was: $(head -3 diff.txt)"
  [ "$(cd "$1" && find . | sort)" = "$(cd "$2" && find . | sort)" ] ||
    fail "the entries of $1 changed: $(cd "$1" && find . | sort | tr '\n' ' ')"
}
# failed <line on standard error (extended regex)> <program and arguments...>:
# exit 1 and that line (standard output goes to out.txt).
failed() {
  local line="$1"
  shift
  timeout 120 "$@" >out.txt 2>err.txt
  local code=$?
  [ $code -eq 1 ] || fail "exit code $code, not 1"
  grep -q -E -x -- "$line" err.txt || fail "no line on standard error is \"$line\": $(cat err.txt)"
}
# Runs the program and arguments after it with its standard output on
# /dev/full.
ON_FULL=(sh -c 'exec "$@" >/dev/full' -)

case_name="the earlier runs"
"$FW" --run "$SAMPLES/pcf/varlo/vl4_run.txtpb" fw_earlier >run.txt 2>&1 || fail "fw_run: exit code $?"
"$ASM" "${PR[@]}" --out asm_earlier/pr.sof >run.txt 2>&1 || fail "asm2_run: exit code $?"
"$FW" --manifest fw_earlier manifest.sha256 >run.txt 2>&1 || fail "fw_run --manifest: exit code $?"
cp manifest.sha256 manifest_earlier.sha256

# A file on a full disk, one case a line, each a run of the data set
# samples/pcf/varlo/<set>_run.txtpb into a copy of fw_earlier:
#   <case> | <set> | <text in the file's path> | <the line, after "fw_run: ">
while IFS='|' read -r name set text line; do
  name="$(trim "$name")" set="$(trim "$set")" text="$(trim "$text")" line="$(trim "$line")"
  case_name="fw_run, $name on a full disk"
  rm -rf f && cp -a fw_earlier f
  failed "fw_run: $line" env FWX_FULL="$text" LD_PRELOAD="$SHIM" \
    "$FW" --run "$SAMPLES/pcf/varlo/${set}_run.txtpb" "$WORK/f"
  same f fw_earlier
done <<TABLE
the text dump            | vl5_2d | blocks.txt      | the text dump $WORK/f/blocks.txt could not be written \($FULL\)
a golden image of rows   | vl5_2d | CRAM.img        | the golden image $WORK/f/golden/SECTOR_ARRAYX0Y0/CRAM.img could not be written \($FULL\)
a golden image of chains | vl5    | BBUS.img        | the golden image $WORK/f/golden/SECTOR_ARRAYX0Y0/BBUS.img could not be written \($FULL\)
a raw frame file         | vl5_2d | ERAM.bin        | the raw frame file $WORK/f/frames/SECTOR_ARRAYX0Y0/ERAM.bin could not be written \($FULL\)
a block group file       | vl5_2d | thread0.deflate | the block group file $WORK/f/thread0.deflate could not be written \($FULL\)
the top bitstream        | vl5_2d | top.bin         | the top bitstream $WORK/f/top.bin could not be written \($FULL\)
the record               | vl5_2d | .fw_run.outputs | the record $WORK/f/.fw_run.outputs could not be written \($FULL\)
the commit's journal     | vl5_2d | .fw_run.journal | the commit journal $WORK/f/.fw_run.journal cannot be written \($FULL\); no output of the run was put in place
TABLE

case_name="fw_run --manifest, the manifest on a full disk"
failed "fw_run: the manifest manifest.sha256 could not be written \($FULL\)" \
  env FWX_FULL=manifest.sha256 LD_PRELOAD="$SHIM" "$FW" --manifest fw_earlier manifest.sha256
cmp -s manifest.sha256 manifest_earlier.sha256 || fail "the earlier manifest changed"

# The report on /dev/full: nothing is put in place.
REPORT="the report could not be written to standard output \($FULL\)"
case_name="asm2_run, its report on /dev/full"
rm -rf f && cp -a asm_earlier f
failed "asm2_run: $REPORT; nothing was put in place" "${ON_FULL[@]}" "$ASM" "${PR[@]}" --out f/pr.sof
same f asm_earlier
case_name="asm2_run into a new folder, its report on /dev/full"
failed "asm2_run: $REPORT; nothing was put in place" "${ON_FULL[@]}" "$ASM" "${PR[@]}" --out new/pr.sof
[ ! -e new ] || fail "the folder the run made stays: $(find new)"
case_name="fw_run, its report on /dev/full"
rm -rf f && cp -a fw_earlier f
failed "fw_run: $REPORT; nothing was put in place" "${ON_FULL[@]}" "$FW" --run "$SAMPLES/pcf/varlo/vl5_2d_run.txtpb" f
same f fw_earlier
case_name="fw_run --check, its report on /dev/full"
failed "fw_run: $REPORT" "${ON_FULL[@]}" "$FW" --check manifest.sha256 fw_earlier
for program in "$ASM" "$FW"; do
  case_name="$(basename "$program") --help, on /dev/full"
  failed "$(basename "$program"): $REPORT" "${ON_FULL[@]}" "$program" --help
done

finish "every failed write was named with its reason" err.txt out.txt
