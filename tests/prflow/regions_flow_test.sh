#!/usr/bin/env bash
# The demonstration's runs of the sample with PR and ASD regions together
# (varlo_regions: static region "root" with CORE_0_0.lab_0, partition
# top.u1 with CORE_0_1.lab_0, CORE_1_0.lab_0 and CORE_1_0.m20k_0; ASD
# region 1 with CORE_0_1.lab_0), one bit listener serving both, in a
# temporary folder:
#   1. a first revision into out/regions/base/: the static MSF, top.u1's
#      CMSF and SMSF and the SMH file; the mask counts follow from the
#      blocks (a lab sets 11 CRAM bits: three control bits and eight LUT
#      bits; the m20k two CRAM bits and 16 initialised ERAM bits; no block
#      has freeze or power bits);
#   2. the same design into out/regions/rev2/ against run 1, top.u1
#      recompiled: the verification's infos (root's logic preserved), no
#      SMSF, the ASD data again, and every file equal to run 1's;
#   3. a static-region attribute changed, against run 1: the preserved
#      logic differs (16026), exit 1, nothing written.
# Usage: regions_flow_test.sh <asm2_run> <samples folder>
set -uo pipefail
RUN="$1"
SAMPLES="$2"
source "$(dirname "$0")/../common/script_setup.sh"

DESIGN="$SAMPLES/designs/varlo_regions.design"
ASSIGNMENTS="$SAMPLES/assignments/varlo_sample.assignments"

# expect_asd <output file>: the ASD report of the sample: one region
# besides root, whose 11 CRAM bits of 4096 are shown as the least share.
expect_asd() {
  expect_lines "$1" "ASD regions: " "ASD regions: 2 (ids 0, 1)"
  expect_grep "$1" "^  Info \(19767\): Device has 1% critical bits$"
  expect_grep "$1" "^SMH file: .*/varlo_regions.sof.smh \(543 bytes\)$"
}

case_name="run 1: the first revision"
"$RUN" --design "$DESIGN" --assignments "$ASSIGNMENTS" --out out/regions/base/varlo_regions.sof >run1.txt 2>&1
code=$?
[ $code -eq 0 ] || fail "exit code $code"
B="$WORK/out/regions/base"
expect_files out/regions/base varlo_regions.sof varlo_regions.static.msf top.u1.cmsf top.u1.smsf \
  varlo_regions.sof.smh asm2_statistics.log
expect_lines run1.txt "Mask file: " \
  "Mask file: ; $B/varlo_regions.static.msf ($(stat -c %s "$B/varlo_regions.static.msf") bytes)" \
  "Mask file: PR bitstream ID = 0x12,Design hash = A1B2C3D4 ; $B/top.u1.cmsf ($(stat -c %s "$B/top.u1.cmsf") bytes)" \
  "Mask file: PR bitstream ID = 0x12 ; $B/top.u1.smsf ($(stat -c %s "$B/top.u1.smsf") bytes)"
expect_lines run1.txt ": CRAM_MASK " \
  "Region root, varlo_regions.static.msf: CRAM_MASK 11 ERAM_MASK 0" \
  "Region top.u1, top.u1.cmsf: CRAM_MASK 24 ERAM_MASK 16 INITIALIZED_ERAM_MASK 16 FREEZE_MASK 0 FREEZE_RAM_MASK 0 LUTRAM_MASK 0 FREEZE_ROWCLK_MASK 0 POWER_MASK 0 LATCHOFF_MASK 0 PRECFG_MASK 0 BYPASS_MASK 0 BYPASS_HIGH_MASK 0" \
  "Region top.u1, top.u1.smsf: CRAM_MASK 24 ERAM_MASK 16"
expect_grep run1.txt "^  \(none: no region has a base revision\)$"
expect_asd run1.txt

case_name="run 2: the same design against run 1, top.u1 recompiled"
"$RUN" --design "$DESIGN" --assignments "$ASSIGNMENTS" --out out/regions/rev2/varlo_regions.sof \
  --base-revision out/regions/base/varlo_regions.sof --recompiled top.u1 >run2.txt 2>&1
code=$?
[ $code -eq 0 ] || fail "exit code $code"
expect_files out/regions/rev2 varlo_regions.sof varlo_regions.static.msf top.u1.cmsf varlo_regions.sof.smh \
  asm2_statistics.log
expect_lines run2.txt "^  189" \
  "  18936 Using revision $B/top.u1.cmsf as a baseline for top.u1 mask verification" \
  "  18938 Using revision $B/varlo_regions.static.msf as a baseline for static mask verification" \
  "  18937 Using revision $B/varlo_regions.sof as a baseline for root region logic preservation verification"
expect_asd run2.txt
for f in varlo_regions.sof varlo_regions.static.msf top.u1.cmsf varlo_regions.sof.smh; do
  cmp -s "$B/$f" "out/regions/rev2/$f" || fail "$f differs from run 1's"
done

case_name="run 3: a static-region attribute changed, against run 1"
cp "$SAMPLES/designs/varlo_intents.design" .
sed 's/bits: "00000011"/bits: "00000111"/' "$DESIGN" >changed.design
cmp -s "$DESIGN" changed.design && fail "the design did not change"
"$RUN" --design changed.design --assignments "$ASSIGNMENTS" --out out/regions/changed/varlo_regions.sof \
  --base-revision out/regions/base/varlo_regions.sof --recompiled top.u1 >run3.txt 2>&1
code=$?
[ $code -eq 1 ] || fail "exit code $code, not 1"
[ -e out/regions/changed ] && fail "the failed run left out/regions/changed: $(ls -A out/regions/changed)"
expect_grep run3.txt "^  16026 "

finish "the PR and ASD regions' runs" run1.txt run2.txt run3.txt
