#!/usr/bin/env bash
# The PR flow of the demonstration through asm2_run, in a temporary folder:
#   1. varlo_pr into out/pr/base/: the static MSF and each partition's files
#      with their report lines, the mask sections read back, the hashes as
#      the chip received them and the regions debug dump;
#   2. varlo_pr_rev2 into out/pr/rev2/ against run 1 (--base-revision, top.u2
#      recompiled): the verification's infos and the files of records that
#      have a base mask file (no SMSF);
#   3. varlo_pr with a static-region attribute changed, against run 1: the
#      verification fails (16026), exit 1, and nothing is written: not the
#      SOF, no mask file, not even the output folder.
# Usage: pr_flow_test.sh <asm2_run> <samples folder>
set -uo pipefail
RUN="$1"
SAMPLES="$2"
source "$(dirname "$0")/../common/script_setup.sh"

INI="$SAMPLES/knobs/pr_demo.ini"

case_name="run 1: varlo_pr"
"$RUN" --design "$SAMPLES/designs/varlo_pr.design" --out out/pr/base/varlo_pr.sof --ini "$INI" >run1.txt 2>&1
code=$?
[ $code -eq 0 ] || fail "exit code $code"
B="$WORK/out/pr/base"
expect_files out/pr/base varlo_pr.sof varlo_pr.static.msf top.u1.pmsf top.u1.smsf top.u1.u2.pmsf top.u2.cmsf \
  top.u2.smsf varlo_pr.asm_debug_regions.log asm2_statistics.log
expect_lines run1.txt "Mask file: " \
  "Mask file: ; $B/varlo_pr.static.msf ($(stat -c %s "$B/varlo_pr.static.msf") bytes)" \
  "Mask file: PR bitstream ID = 0x3 0x5,Design hash = 1111AAAA ; $B/top.u1.pmsf ($(stat -c %s "$B/top.u1.pmsf") bytes)" \
  "Mask file: PR bitstream ID = 0x3 0x5 ; $B/top.u1.smsf ($(stat -c %s "$B/top.u1.smsf") bytes)" \
  "Mask file: PR bitstream ID = 0x3,Design hash = 2222BBBB ; $B/top.u1.u2.pmsf ($(stat -c %s "$B/top.u1.u2.pmsf") bytes)" \
  "Mask file: PR bitstream ID = 0x12,Design hash = 3333CCCC ; $B/top.u2.cmsf ($(stat -c %s "$B/top.u2.cmsf") bytes)" \
  "Mask file: PR bitstream ID = 0x12 ; $B/top.u2.smsf ($(stat -c %s "$B/top.u2.smsf") bytes)"
[ "$(grep -c '^Mask hash: [0-9A-F]\{96\}$' run1.txt)" -eq 3 ] || fail "three mask hashes"
[ "$(grep -c '^Region mask hash: top\.u[12.u]* [0-9A-F]\{96\}$' run1.txt)" -eq 3 ] || fail "three region mask hashes"
expect_grep run1.txt "^Region root, varlo_pr.static.msf: CRAM_MASK [1-9][0-9]* ERAM_MASK 0$"
expect_grep run1.txt "^Region top.u1, top.u1.pmsf: CRAM_MASK [1-9][0-9]* ERAM_MASK [0-9]+ INITIALIZED_ERAM_MASK [0-9]+ FREEZE_MASK [1-9][0-9]* .* BYPASS_HIGH_MASK [0-9]+$"
expect_grep run1.txt "^Region top.u2, top.u2.smsf: CRAM_MASK [1-9][0-9]* ERAM_MASK [0-9]+$"
[ "$(grep -c '^  hash equals the one the chip received$' run1.txt)" -eq 6 ] || fail "six hashes as received"
expect_grep run1.txt "^PR verification messages:$"
expect_grep run1.txt "^  \(none: no region has a base revision\)$"
expect_grep run1.txt "^Regions debug dump: $B/varlo_pr.asm_debug_regions.log$"

case_name="run 2: varlo_pr_rev2 against run 1"
"$RUN" --design "$SAMPLES/designs/varlo_pr_rev2.design" --out out/pr/rev2/varlo_pr.sof --ini "$INI" \
  --base-revision out/pr/base/varlo_pr.sof --recompiled top.u2 >run2.txt 2>&1
code=$?
[ $code -eq 0 ] || fail "exit code $code"
R="$WORK/out/pr/rev2"
expect_files out/pr/rev2 varlo_pr.sof varlo_pr.static.msf top.u1.pmsf top.u1.u2.pmsf top.u2.cmsf \
  varlo_pr.asm_debug_regions.log asm2_statistics.log
expect_lines run2.txt "Mask file: " \
  "Mask file: ; $R/varlo_pr.static.msf ($(stat -c %s "$R/varlo_pr.static.msf") bytes)" \
  "Mask file: PR bitstream ID = 0x3 0x5,Design hash = 1111AAAA ; $R/top.u1.pmsf ($(stat -c %s "$R/top.u1.pmsf") bytes)" \
  "Mask file: PR bitstream ID = 0x3,Design hash = 2222BBBB ; $R/top.u1.u2.pmsf ($(stat -c %s "$R/top.u1.u2.pmsf") bytes)" \
  "Mask file: PR bitstream ID = 0x12,Design hash = 3333CCCC ; $R/top.u2.cmsf ($(stat -c %s "$R/top.u2.cmsf") bytes)"
expect_lines run2.txt "^  189" \
  "  18936 Using revision $B/top.u1.pmsf as a baseline for top.u1 mask verification" \
  "  18936 Using revision $B/top.u1.u2.pmsf as a baseline for top.u1.u2 mask verification" \
  "  18936 Using revision $B/top.u2.cmsf as a baseline for top.u2 mask verification" \
  "  18938 Using revision $B/varlo_pr.static.msf as a baseline for static mask verification" \
  "  18937 Using revision $B/varlo_pr.sof as a baseline for root, top.u1, top.u1.u2 region logic preservation verification"
[ "$(grep -c '^  hash equals the one the chip received$' run2.txt)" -eq 4 ] || fail "four hashes as received"
# The static and top.u1 files did not change; top.u2's did.
cmp -s "$B/varlo_pr.static.msf" "$R/varlo_pr.static.msf" || fail "the static MSF changed"
cmp -s "$B/top.u2.cmsf" "$R/top.u2.cmsf" && fail "top.u2.cmsf did not change"

case_name="run 3: a static-region attribute changed, against run 1"
# The variant beside the intents file that its design names.
cp "$SAMPLES/designs/varlo_intents.design" .
sed 's/bits: "10101010"/bits: "10101011"/' "$SAMPLES/designs/varlo_pr.design" >changed.design
"$RUN" --design changed.design --out out/pr/changed/varlo_pr.sof --base-revision out/pr/base/varlo_pr.sof \
  --recompiled top.u2 >run3.txt 2>&1
code=$?
[ $code -eq 1 ] || fail "exit code $code, not 1"
[ -e out/pr/changed ] && fail "the failed run left out/pr/changed: $(ls -A out/pr/changed)"
expect_grep run3.txt "^  16026 "
grep -q "^Mask file: " run3.txt && fail "a mask file line"
expect_grep run3.txt "failed: the run posted [0-9]+ error message"

case_name="options"
"$RUN" --recompiled top.u2 >opt1.txt 2>&1
[ $? -eq 2 ] && grep -q -- "--recompiled needs --base-revision" opt1.txt || fail "--recompiled alone"
"$RUN" --design "$SAMPLES/designs/varlo_pr.design" --out o/x.sof --base-revision out/pr/base/varlo_pr.sof \
  --recompiled top.u9 >opt2.txt 2>&1
[ $? -eq 1 ] && grep -q "\"top.u9\" names no PR partition" opt2.txt || fail "an unknown partition"
"$RUN" --design "$SAMPLES/designs/varlo_pr.design" --out o/x.sof --base-revision nowhere.sof >opt3.txt 2>&1
[ $? -eq 1 ] && grep -q "no base revision SOF at nowhere.sof" opt3.txt || fail "a missing base SOF"
[ -e o ] && fail "a refused run made its output folder"

finish "the PR flow's runs" run1.txt run2.txt run3.txt
