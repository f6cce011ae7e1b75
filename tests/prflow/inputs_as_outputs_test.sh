#!/usr/bin/env bash
# No output of asm2_run replaces a file the run reads: an output path that
# is an input's, or that leads to the same file (a link, a second name),
# is refused before the assembly, exit 1, naming the output and the input,
# and the folder is left as it was. One case per pair of output and input
# (the SOF, the statistics report, a mask file, the SMH file, the regions
# debug dump and the check points; the design, the intents file it names,
# the knobs, the assignments and the register XML they name, the device
# database's files, the base revision's SOF and mask files), then a run
# whose output folder holds its design under another name, which writes.
# Usage: inputs_as_outputs_test.sh <asm2_run> <samples folder> <device database>
set -uo pipefail
export LC_ALL=C
RUN="$1"
SAMPLES="$2"
DDB="$3"
source "$(dirname "$0")/../common/script_setup.sh"

# Hand-made inputs: the sample design and its intents file, a second name
# and a link of the design, knob files under the names of the outputs a
# run writes, assignments naming a register XML beside them, a copy of the
# device database, and the PR sample's base run.
cp "$SAMPLES/designs/varlo_sample.design" d.design
cp "$SAMPLES/designs/varlo_intents.design" .
ln d.design second.sof
ln -s d.design link.sof
printf '# no knobs\n' >k.ini
printf 'asm_debug_regions = on\n' >o.asm_debug_regions.log
printf 'asm2_asd_generate_test_data = 4\n' >asd_check_points.txt
mkdir smh && printf '# no knobs\n' >smh/t.sof.smh
mkdir acr && cp "$SAMPLES/acr/sample_design.acr.xml" acr/x.acr.xml
printf 'ACR_CONFIGURATION_FILE = x.acr.xml\n' >acr/a.assignments
mkdir stats && cp d.design stats/asm2_statistics.log
cp -a "$DDB" ddb
"$RUN" --design "$SAMPLES/designs/varlo_pr.design" --out base/varlo_pr.sof >base.txt 2>&1 || fail "the base run: exit $?"
# snapshot: every entry of the folder, and of each file its inode, size and
# time of change (a folder's own times change with the lock files of a run).
snapshot() { find . -path ./run.txt -prune -o \( -type f -printf '%p %i %s %T@\n' \) -o -printf '%p\n' | sort; }

# refused <name> <the refusal, after "asm2_run: "> <asm2_run arguments...>
refused() {
  case_name="$1"
  local want="asm2_run: $2"
  shift 2
  local before
  before="$(snapshot)"
  timeout 120 "$RUN" "$@" >run.txt 2>&1
  local code=$?
  [ $code -eq 1 ] || fail "exit code $code, not 1"
  ! grep -q "^Phases:" run.txt || fail "the run assembled before it refused"
  [ "$(tail -n 1 run.txt)" = "$want" ] || fail "last line: $(tail -n 1 run.txt)"$'\n'"want:      $want"
  [ "$(snapshot)" = "$before" ] || fail "the folder changed"
}

SAMPLE_DESIGN="the design file (--design d.design), which the run reads; writing there would replace it."
OWN_PATH="Give the SOF a path of its own."
OWN_FOLDER="Give the SOF a folder of its own: the run writes its mask, SMH and debug files beside it."
refused "the design as the SOF" "--out $WORK/d.design: is $SAMPLE_DESIGN $OWN_PATH" \
  --design d.design --out d.design
refused "a second name of the design as the SOF" "--out $WORK/second.sof: is $SAMPLE_DESIGN $OWN_PATH" \
  --design d.design --out second.sof
refused "a link to the design as the SOF" "--out $WORK/link.sof: is $SAMPLE_DESIGN $OWN_PATH" \
  --design d.design --out link.sof
refused "the intents file the design names as the SOF" \
  "--out $WORK/varlo_intents.design: is the intents file the design names (varlo_intents.design), which the run reads; writing there would replace it. $OWN_PATH" \
  --design d.design --out varlo_intents.design
refused "the knob file as the SOF" \
  "--out $WORK/k.ini: is the knob file (--ini k.ini), which the run reads; writing there would replace it. $OWN_PATH" \
  --design d.design --ini k.ini --out k.ini
refused "the assignments as the SOF" \
  "--out $WORK/acr/a.assignments: is the assignments file (--assignments acr/a.assignments), which the run reads; writing there would replace it. $OWN_PATH" \
  --design d.design --assignments acr/a.assignments --out acr/a.assignments
refused "the register XML the assignments name as the SOF" \
  "--out $WORK/acr/x.acr.xml: is the register XML the assignments name ($WORK/acr/x.acr.xml), which the run reads; writing there would replace it. $OWN_PATH" \
  --design d.design --assignments acr/a.assignments --out acr/x.acr.xml
refused "the device database's catalogue as the SOF" \
  "--out $WORK/ddb/partcatalog.txtpb: is the part catalogue of the device database ddb, which the run reads; writing there would replace it. $OWN_PATH" \
  --ddb ddb --design d.design --out ddb/partcatalog.txtpb
refused "the assembler database as the SOF" \
  "--out $WORK/ddb/14nm/vx100/vx100_asmm.ddb: is a file of the device database (ddb/14nm/vx100/vx100_asmm.ddb), which the run reads; writing there would replace it. $OWN_PATH" \
  --ddb ddb --design d.design --out ddb/14nm/vx100/vx100_asmm.ddb
refused "the base revision SOF as the SOF" \
  "--out $WORK/base/varlo_pr.sof: is the base revision SOF (--base-revision base/varlo_pr.sof), which the run reads; writing there would replace it. $OWN_PATH" \
  --design "$SAMPLES/designs/varlo_pr_rev2.design" --base-revision base/varlo_pr.sof --recompiled top.u2 \
  --out base/varlo_pr.sof
refused "a base mask file as a mask file: the second run into the base run's folder" \
  "the mask file of partition top.u1 $WORK/base/top.u1.pmsf: is the base mask file of partition top.u1 (base/top.u1.pmsf), which the run reads; writing there would replace it. $OWN_FOLDER" \
  --design "$SAMPLES/designs/varlo_pr_rev2.design" --base-revision base/varlo_pr.sof --recompiled top.u2 \
  --out base/rev2.sof
refused "the design as the statistics report" \
  "the statistics report $WORK/stats/asm2_statistics.log: is the design file (--design stats/asm2_statistics.log), which the run reads; writing there would replace it. Give the SOF a folder of its own: the report goes beside it." \
  --design stats/asm2_statistics.log --out stats/x.sof
refused "the knob file as the SMH file" \
  "the SMH file $WORK/smh/t.sof.smh: is the knob file (--ini smh/t.sof.smh), which the run reads; writing there would replace it. $OWN_FOLDER" \
  --design "$SAMPLES/designs/teskar_asd.design" --ini smh/t.sof.smh --out smh/t.sof
refused "the knob file as the regions debug dump" \
  "the regions debug dump $WORK/o.asm_debug_regions.log: is the knob file (--ini o.asm_debug_regions.log), which the run reads; writing there would replace it. $OWN_FOLDER" \
  --design "$SAMPLES/designs/varlo_pr.design" --ini o.asm_debug_regions.log --out o.sof
refused "the knob file as the check points" \
  "the ASD check points $WORK/asd_check_points.txt: is the knob file (--ini asd_check_points.txt), which the run reads; writing there would replace it. Run from another folder: the check points go to the working folder." \
  --design "$SAMPLES/designs/teskar_asd.design" --ini asd_check_points.txt --out t/t.sof

# Inputs beside the outputs, under names of their own, are no outputs.
case_name="the design in the output folder"
mkdir own && cp d.design varlo_intents.design own/
timeout 120 "$RUN" --design own/d.design --out own/d.sof >run.txt 2>&1 || fail "exit code $?"
cmp -s own/d.design d.design || fail "own/d.design changed"
expect_files own asm2_statistics.log d.design d.sof varlo_intents.design

finish "no output replaced an input" run.txt
