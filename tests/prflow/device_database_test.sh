#!/usr/bin/env bash
# Device databases that lack a file a run reads, and inputs that are no
# files, through asm2_run in a temporary folder. Each is refused before the
# assembly, naming the file, with exit 1 and never an internal error:
#   - a copy of the sources' samples/ddb (without the files the build
#     generates), a database without its part catalogue, a --ddb that is a
#     file;
#   - copies of the build's database with a file of the design's device
#     missing or something other than a file in its place: the assembler
#     database, the SOF layout (of each family's device), the mask-file
#     layouts of a PR design, one of the two register-configuration tables,
#     the programming sequence;
#   - a base revision SOF and a register XML (named by the assignments)
#     that are no files; a base revision whose SOF or mask files are cut
#     short or missing (each named, the file looked for), or beside whose
#     SOF no mask file lies (the SOF of a design without PR regions);
#   - empty paths for --design, --out and --ddb (a usage error, exit 2).
# The same incomplete databases still run what needs none of the missing
# files: the Brenic sample on the sources' copy, the sample without PR
# regions on a database without the mask-file layouts.
# Usage: device_database_test.sh <asm2_run> <samples folder> <device database>
set -uo pipefail
export LC_ALL=C
RUN="$1"
SAMPLES="$2"
DDB="$3"
source "$(dirname "$0")/../common/script_setup.sh"

ASSIGNMENTS=(--assignments "$SAMPLES/assignments/varlo_sample.assignments")
SAMPLE=(--design "$SAMPLES/designs/varlo_sample.design" "${ASSIGNMENTS[@]}")
PR=(--design "$SAMPLES/designs/varlo_pr.design" "${ASSIGNMENTS[@]}")
TESKAR=(--design "$SAMPLES/designs/teskar_asd.design" "${ASSIGNMENTS[@]}")
PELLIX=(--design "$SAMPLES/designs/pellix_sample.design"
  --assignments "$SAMPLES/assignments/pellix_sample.assignments")
BRENIC=(--design "$SAMPLES/designs/brenic_sample.design"
  --assignments "$SAMPLES/assignments/brenic_sample.assignments")

# incomplete <database>: how a refusal of an incomplete database ends.
incomplete() {
  echo "the device database at $1 is incomplete (the ready database is the build's copy $DDB, which the build makes from samples/ddb)"
}

# copy <name> <file under the database> <what takes its place: none,
# folder or pipe>: a copy of the build's database with that file changed;
# prints its path.
copy() {
  local name="$1" file="$2" kind="$3"
  cp -r "$DDB" "$WORK/$name"
  rm -f "$WORK/$name/$file"
  case "$kind" in
    folder) mkdir "$WORK/$name/$file" ;;
    pipe) mkfifo "$WORK/$name/$file" ;;
  esac
  echo "$WORK/$name"
}

# run <case> <expected exit code> <expected last line, or "" for any>
#     <asm2_run arguments...>: runs with a time limit into run.txt.
run() {
  case_name="$1"
  local code="$2" want="$3"
  shift 3
  timeout 120 "$RUN" "$@" --out "out/$case_name.sof" </dev/null >run.txt 2>&1
  local got=$?
  [ $got -ne 124 ] || fail "the run did not end"
  [ $got -eq "$code" ] || fail "exit code $got, not $code"
  [ -z "$want" ] || [ "$(tail -n 1 run.txt)" = "$want" ] || fail "last line: $(tail -n 1 run.txt)"$'\n'"want: $want"
  ! grep -q "Internal Error" run.txt || fail "an internal error"
  if [ "$code" -ne 0 ]; then
    ! grep -q "^Phases:" run.txt || fail "the run assembled before it refused"
  fi
}

# The sources' copy lacks the SOF layout the build generates; its Brenic
# device needs none.
src="$WORK/src"
cp -r "$SAMPLES/ddb" "$src"
run sources 1 "asm2_run: $src/14nm/vx100/sof_meta.pb: no such file; $(incomplete "$src")" --ddb "$src" "${SAMPLE[@]}"
run sources_brenic 0 "" --ddb "$src" "${BRENIC[@]}"

d="$(copy no_catalogue partcatalog.txtpb none)"
run no_catalogue 1 "asm2_run: $d/partcatalog.txtpb: no such file; $(incomplete "$d")" --ddb "$d" "${SAMPLE[@]}"
run ddb_file 1 "asm2_run: no device database at $SAMPLES/ddb/partcatalog.txtpb: not a folder" \
  --ddb "$SAMPLES/ddb/partcatalog.txtpb" "${SAMPLE[@]}"

# One file of the device folder changed: case, file, its replacement, the
# design, the refusal's start.
vx="14nm/vx100"
while IFS='|' read -r name file kind design reason; do
  d="$(copy "$name" "$file" "$kind")"
  case "$design" in
    sample) args=("${SAMPLE[@]}") ;;
    pr) args=("${PR[@]}") ;;
    teskar) args=("${TESKAR[@]}") ;;
    pellix) args=("${PELLIX[@]}") ;;
  esac
  run "$name" 1 "asm2_run: ${reason//@/$d}; $(incomplete "$d")" --ddb "$d" "${args[@]}"
done <<EOF
no_database|$vx/vx100_asmm.ddb|none|sample|@/$vx/vx100_asmm.ddb: no such file
database_folder|$vx/vx100_asmm.ddb|folder|sample|@/$vx/vx100_asmm.ddb: is a folder, not a file
no_layout|$vx/sof_meta.pb|none|sample|@/$vx/sof_meta.pb: no such file
layout_pipe|$vx/sof_meta.pb|pipe|sample|@/$vx/sof_meta.pb: is not a regular file
no_teskar_layout|10nm/tk6/sof_meta.pb|none|teskar|@/10nm/tk6/sof_meta.pb: no such file
no_pellix_layout|corvex16nm/px2/sof_meta.pb|none|pellix|@/corvex16nm/px2/sof_meta.pb: no such file
no_pmsf_layout|$vx/pmsf_meta.pb|none|pr|@/$vx/pmsf_meta.pb: no such file
msf_layout_folder|$vx/msf_meta.pb|folder|pr|@/$vx/msf_meta.pb: is a folder, not a file
half_tables|$vx/acr.msar.csv.enc|none|sample|@/$vx/acr.msar.csv.enc: no such file
sequence_folder|$vx/programming_sequence.pb.enc|folder|sample|@/$vx/programming_sequence.pb.enc: is a folder, not a file
EOF

# Several files at once: the missing ones in one list.
d="$(copy no_masks "$vx/msf_meta.pb" none)"
rm "$d/$vx/pmsf_meta.pb"
run no_masks 1 "asm2_run: $d/$vx/msf_meta.pb, $d/$vx/pmsf_meta.pb: no such file; $(incomplete "$d")" \
  --ddb "$d" "${PR[@]}"
# A design without PR regions reads no mask-file layout.
run no_masks_sample 0 "" --ddb "$d" "${SAMPLE[@]}"

# Inputs that are no files.
mkdir folder
run base_revision_device 1 "asm2_run: the base revision SOF /dev/zero: is not a regular file" \
  "${PR[@]}" --base-revision /dev/zero
run base_revision_folder 1 "asm2_run: the base revision SOF $WORK/folder: is a folder, not a file" \
  "${PR[@]}" --base-revision "$WORK/folder"
printf 'ACR_CONFIGURATION_FILE = %s\n' "$WORK/folder" >acr.assignments
run register_xml_folder 1 \
  "asm2_run: the ACR_CONFIGURATION_FILE assignment of $WORK/acr.assignments: $WORK/folder: is a folder, not a file" \
  --design "$SAMPLES/designs/varlo_sample.design" --assignments "$WORK/acr.assignments"

# Empty paths name no file: a usage error (exit 2) that writes nothing.
for option in --design --out --ddb; do
  case_name="$option \"\""
  args=("${PR[@]}" --out out/empty.sof)
  args+=("$option" "")
  timeout 120 "$RUN" "${args[@]}" </dev/null >run.txt 2>&1
  code=$?
  [ $code -eq 2 ] || fail "exit code $code, not 2"
  expect_grep run.txt "^asm2_run: option $option is given an empty path, which names no $([ $option = --ddb ] && echo folder || echo file)$"
  [ ! -e out/empty.sof ] || fail "the run wrote"
done

# A base revision whose files cannot be read as the PR verification reads
# them: refused before the assembly, naming the file the run looks for and
# what is wrong. The base run's folder, then per case the file cut short
# (to 100 bytes) or removed, and the refusal's start.
run base 0 "" "${PR[@]}"
while IFS='|' read -r name file how reason; do
  rm -rf base && cp -r out base
  case "$how" in
    cut) head -c 100 "out/$file" >"base/$file" ;;
    removed) rm "base/$file" ;;
    all) rm base/*.*msf ;;
  esac
  run "$name" 1 "" "${PR[@]}" --base-revision base/base.sof --recompiled top.u2
  expect_grep run.txt "^asm2_run: $reason"
  ! grep -q "top\.u1\.sof" run.txt || fail "a file the base run does not write is named"
done <<EOF
base_sof_cut|base.sof|cut|the base revision SOF base/base.sof: the file is truncated
pmsf_cut|top.u1.pmsf|cut|the base revision's mask file of partition top.u1 base/top.u1.pmsf: the file is truncated
pmsf_removed|top.u1.pmsf|removed|the base revision's mask file of partition top.u1 base/top.u1.pmsf: no such file
cmsf_cut|top.u2.cmsf|cut|the base revision's mask file of partition top.u2 base/top.u2.cmsf: the file is truncated
static_cut|base.static.msf|cut|the base revision's static region's mask file base/base.static.msf: the file is truncated
static_removed|base.static.msf|removed|the static region's mask file base/base.static.msf is not beside the base revision SOF base/base.sof: without it that SOF is no base of a PR run \(its design has no PR regions, or its mask files were moved\)\.
masks_moved|*msf|all|the static region's mask file base/base.static.msf is not beside the base revision SOF base/base.sof: without it that SOF is no base of a PR run \(its design has no PR regions, or its mask files were moved\)\.
EOF
# The SOF of a design without PR regions, whose run writes no mask file,
# given as the base: the same refusal, whether its folder is its own or
# holds a PR run's mask files (named by partition, not by that SOF).
run flat/flat 0 "" "${SAMPLE[@]}"
run flat 0 "" "${SAMPLE[@]}"
[ -e out/top.u1.pmsf ] || fail "the PR run's mask files are gone"
for sof in out/flat/flat.sof out/flat.sof; do
  run flat_base 1 "" "${PR[@]}" --base-revision "$sof" --recompiled top.u2
  expect_grep run.txt "^asm2_run: the static region's mask file .*\.static\.msf is not beside the base revision SOF $sof: without it that SOF is no base of a PR run"
done

finish "device databases and inputs" run.txt
