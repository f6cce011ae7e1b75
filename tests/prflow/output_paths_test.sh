#!/usr/bin/env bash
# The paths a run of asm2_run writes and reads, in a temporary folder:
#   - the PR sample with knob "asm2_pr_dump_masks": each region's debug
#     dumps once beside its mask files, and the run succeeds;
#   - an output folder that cannot take a file (/proc, a path through a
#     plain file, a read-only folder when not run as root, a working
#     folder that cannot take the statistics report): refused before the
#     assembly, naming the path, exit 1, nothing left; an output folder
#     that cannot be made names the folder that could not be made and why;
#   - a run that fails in the assembly (a bit conflict, exit 2) leaves no
#     folder it made;
#   - outputs that are not files: /dev/null and a pipe with a reader are
#     written in place and not read back (exit 0; the mask files of a PR
#     run then go to the working folder, not /dev); standard output
#     (a pipe, or a file it is redirected to) and a pipe without a reader
#     are refused before the assembly, standard output saying how to have
#     the SOF there, and what it says, followed literally in bash, works
#     (standard output a pipe, a file, or a file standard error goes to
#     too); a file the shell opened as a descriptor (/dev/fd/3 3>file,
#     3>>file) is written through it, as it stands, with the statistics
#     report in the working folder; a descriptor not open (or the run's
#     own) or open for reading only, a link into a folder that does not
#     exist and links in a loop are refused saying which, and what the
#     refusal says to do works; the user's own link to
#     a file not made yet makes it where it leads; a mask file that is a link to
#     /dev/null is written in place, one that is a pipe without a reader
#     fails the run with nothing put in place; a pipe whose reader goes
#     away after the check, or stops reading part way through a large SOF,
#     is a failed write naming it (exit 1, no temporary file left), never
#     a wait or a death by SIGPIPE (the regions debug dump too); the run's
#     own standard input is refused before the assembly (the null device
#     is written);
#   - inputs that are pipes (the design, knobs, assignments, base revision,
#     a base mask file, the device database's catalogue): refused by name,
#     never waited on.
# Every run has a time limit: one that hangs fails its case.
# Usage: output_paths_test.sh <asm2_run> <samples folder> <device database>
set -uo pipefail
export LC_ALL=C
RUN="$1"
SAMPLES="$2"
DDB="$3"
BUILD_BIN="$(dirname "$RUN")"
source "$(dirname "$0")/../common/script_setup.sh"

SAMPLE=(--design "$SAMPLES/designs/varlo_sample.design" --assignments "$SAMPLES/assignments/varlo_sample.assignments")
PR=(--design "$SAMPLES/designs/varlo_pr.design" --assignments "$SAMPLES/assignments/varlo_sample.assignments")

# run <expected code> <asm2_run arguments...>: runs with a time limit into
# run.txt (standard output and error).
run() {
  local code="$1"
  shift
  timeout 120 "$RUN" "$@" >run.txt 2>&1
  local got=$?
  [ $got -ne 124 ] || fail "the run did not end"
  [ $got -eq "$code" ] || fail "exit code $got, not $code"
}
expect_line() {
  expect_grep run.txt "$1"
}
# A refusal before the assembly: no phase ran.
not_assembled() {
  ! grep -q "^Phases:" run.txt || fail "the run assembled before it refused"
}

case_name="mask dumps"
printf 'asm2_pr_dump_masks = on\n' >dumps.ini
run 0 "${PR[@]}" --ini dumps.ini --out dumps/varlo_pr.sof
! grep -q "23734" run.txt || fail "a write failed"
# Every region's "mask" dump, and a "vectors" dump of each region with
# security data (the regions with an SMSF).
expect_files dumps asm2_statistics.log top.u1.mask.sof top.u1.pmsf top.u1.smsf top.u1.u2.mask.sof top.u1.u2.pmsf \
  top.u1.vectors.sof top.u2.cmsf top.u2.mask.sof top.u2.smsf top.u2.vectors.sof varlo_pr.sof varlo_pr.static.mask.sof \
  varlo_pr.static.msf
head -c 8 dumps/top.u1.mask.sof | grep -q "FWXSECT1" || fail "the mask dump is no SOF"

# Output folders that cannot take the SOF.
touch plain
mkdir ro && chmod 555 ro
for out in /proc/x.sof plain/x.sof ro/x.sof; do
  case_name="--out $out"
  if [ "$out" = ro/x.sof ] && [ "$(id -u)" -eq 0 ]; then continue; fi  # root writes anywhere
  full="$(realpath -m "$out")"
  run 1 "${SAMPLE[@]}" --out "$out"
  expect_line "^asm2_run: --out $full: cannot be written: no file can be created in $(dirname "$full") \("
  not_assembled
done
expect_files ro

# Output folders that cannot be made: the first one that cannot, and why.
for out in plain/new/deep/x.sof /sys/new/deep/x.sof ro/new/deep/x.sof; do
  case_name="--out $out"
  if [ "$out" = ro/new/deep/x.sof ] && [ "$(id -u)" -eq 0 ]; then continue; fi
  case "$out" in
    plain/*) folder="$WORK/plain/new" reason="$WORK/plain is not a folder" ;;
    /sys/*) folder=/sys/new reason="(Operation not permitted|Permission denied)" ;;
    ro/*) folder="$WORK/ro/new" reason="Permission denied" ;;
  esac
  run 1 "${SAMPLE[@]}" --out "$out"
  expect_line "^asm2_run: --out $(realpath -m "$out"): cannot be written: the folder $folder cannot be made \($reason\)$"
  not_assembled
done
expect_files ro
chmod 755 ro

case_name="a bit conflict into folders the run makes"
run 2 --design "$SAMPLES/designs/varlo_conflict.design" --assignments "$SAMPLES/assignments/varlo_sample.assignments" \
  --out new/deep/c.sof
expect_line "Internal Error"
[ ! -e new ] || fail "the run left folders: $(find new)"

case_name="a working folder that cannot take the statistics report"
(cd /proc && timeout 120 "$RUN" "${SAMPLE[@]}" --out /dev/null) >run.txt 2>&1
[ $? -eq 1 ] || fail "exit code, not 1"
expect_line "^asm2_run: the statistics report /proc/asm2_statistics.log: cannot be written"
not_assembled

case_name="--out /dev/null"
mkdir null && cd null
run 0 "${SAMPLE[@]}" --out /dev/null
expect_line "^Not reloaded: /dev/null is not a regular file; the SOF was written to it in place$"
expect_files . asm2_statistics.log run.txt
case_name="--out /dev/null of a PR run"
run 0 "${PR[@]}" --out /dev/null
[ ! -e /dev/top.u1.pmsf ] && [ ! -e /dev/null.static.msf ] || fail "mask files in /dev"
[ -f top.u1.pmsf ] && [ -f null.static.msf ] || fail "no mask files in the working folder: $(ls | tr '\n' ' ')"
cd "$WORK"

case_name="--out /dev/stdout, a pipe"
timeout 120 "$RUN" "${SAMPLE[@]}" --out /dev/stdout 2>err.txt | cat >piped.txt
codes=("${PIPESTATUS[@]}")
[ "${codes[0]}" -eq 1 ] || fail "exit code ${codes[0]}, not 1"
grep -q "^asm2_run: --out /dev/stdout: is the process's standard output, where the run's report goes\. To have the output there and the report on standard error, give /dev/fd/3 in its place and end the command with \"3>&1 >&2\", after any redirection of standard output (as in \">x\.sof 3>&1 >&2\")\.$" err.txt ||
  fail "no refusal: $(cat err.txt)"
cp err.txt run.txt && cat piped.txt >>run.txt && not_assembled

case_name="--out /dev/stdout, a file"
: >report.txt
inode="$(stat -c %i report.txt)"
timeout 120 "$RUN" "${SAMPLE[@]}" --out /dev/stdout >report.txt 2>run.txt
[ $? -eq 1 ] || fail "exit code, not 1"
expect_line "^asm2_run: --out /dev/stdout: is the process's standard output"
[ "$(stat -c %i report.txt)" = "$inode" ] || fail "the report file was replaced"
! grep -q "FWXSECT1" report.txt || fail "a SOF in the report"

case_name="--out a pipe without a reader"
mkfifo lonely.sof
run 1 "${SAMPLE[@]}" --out lonely.sof
expect_line "^asm2_run: --out $WORK/lonely.sof: is a pipe that no process reads$"
not_assembled

case_name="--out a pipe with a reader"
run 0 "${SAMPLE[@]}" --out file/sample.sof
mkfifo read.sof
cat read.sof >got.sof &
reader=$!
run 0 "${SAMPLE[@]}" --out read.sof
expect_line "^Not reloaded: read.sof is not a regular file"
wait $reader
cmp -s got.sof file/sample.sof || fail "the reader did not get the SOF"

# What the refusal of standard output says, followed as it says in bash:
# the refused command with /dev/stdout replaced as it says and its ending
# after the command's own redirections (the pipe after it stays). The SOF
# goes where standard output went, the report to standard error, or to
# report.txt where standard error was that stream too. One case a line:
#   <case> ; <the command's redirections> ; <after the command> ; <the ending the refusal gives>
while IFS=';' read -r name redirections after ending; do
  name="$(trim "$name")" redirections="$(trim "$redirections")" after="$(trim "$after")" ending="$(trim "$ending")"
  case_name="--out /dev/stdout, $name: the refusal followed"
  rm -rf advised && mkdir advised && cd advised
  # (In a subshell, whose standard error is report.txt.)
  (eval "timeout 120 \"\$RUN\" \"\${SAMPLE[@]}\" --out /dev/stdout $redirections $after") 2>report.txt
  code=$?
  refusal="$(cat got.sof report.txt 2>/dev/null | grep -- '--out /dev/stdout: is the process')"
  in_place="$(sed -n -E 's/.* give ([^ ]+) in its place .*/\1/p' <<<"$refusal")"
  said="$(sed -n -E 's/.* end the command with "([^"]*)".*/\1/p' <<<"$refusal")"
  rm -f got.sof report.txt
  (eval "timeout 120 \"\$RUN\" \"\${SAMPLE[@]}\" --out $in_place $redirections $said $after") 2>report.txt
  code2=$?
  cd "$WORK"
  cp advised/report.txt run.txt
  [ "$code" -eq 1 ] || fail "the run with /dev/stdout: exit code $code, not 1"
  [ "$in_place" = /dev/fd/3 ] && [ "$said" = "$ending" ] || fail "the refusal: $refusal"
  [ "$code2" -eq 0 ] || fail "exit code $code2, not 0: $(tail -2 run.txt)"
  cmp -s advised/got.sof file/sample.sof || fail "standard output did not get the SOF"
  expect_line "^Not reloaded: /dev/fd/3 "
  expect_files advised asm2_statistics.log got.sof report.txt
done <<TABLE
a pipe                     ;               ; | cat >got.sof ; 3>&1 >&2
a file                     ; >got.sof      ;              ; 3>&1 >&2
a file, standard error too ; >got.sof 2>&1 ;              ; 3>&1 >report.txt 2>&1
TABLE

# A file the shell opened as descriptor 3: written through it where it
# stands (emptied by ">", after what it held by ">>"), not replaced; the
# statistics report goes to the working folder, as for a pipe.
for redirect in ">" ">>"; do
  case_name="--out /dev/fd/3 3${redirect}file"
  rm -rf given && mkdir given && cd given
  echo "earlier" >fd3.sof
  inode="$(stat -c %i fd3.sof)"
  if [ "$redirect" = ">" ]; then
    timeout 120 "$RUN" "${SAMPLE[@]}" --out /dev/fd/3 3>fd3.sof >../run.txt 2>&1
  else
    timeout 120 "$RUN" "${SAMPLE[@]}" --out /dev/fd/3 3>>fd3.sof >../run.txt 2>&1
  fi
  code=$?
  cd "$WORK"
  [ "$code" -eq 0 ] || fail "exit code $code, not 0: $(tail -2 run.txt)"
  if [ "$redirect" = ">" ]; then cp file/sample.sof want.sof; else { echo "earlier" && cat file/sample.sof; } >want.sof; fi
  cmp -s given/fd3.sof want.sof || fail "fd3.sof holds $(stat -c %s given/fd3.sof) bytes, not the SOF after what the shell left"
  [ "$(stat -c %i given/fd3.sof)" = "$inode" ] || fail "fd3.sof was replaced, not written through the descriptor"
  expect_line "^Not reloaded: /dev/fd/3 is a file given as a descriptor; the SOF was written to it in place$"
  expect_files given asm2_statistics.log fd3.sof
done

# What --out names that leads nowhere: a descriptor not open, or open for
# reading only, a link into a folder that does not exist, links in a
# loop. Refused before the assembly, saying what was found and what to do;
# what it says, done, writes the SOF. The remedy is the text of the refusal
# that the case's pattern captures, "file" and "<path of the file>" in it
# standing for a file of the case's: a redirection, given to the run
# again, or a command, run before it. One case a line:
#   <case> ; <set up, in bash> ; <--out> ; <the run's redirections> ; <the refusal after "--out <full path>: "> ; <the remedy's pattern> ; <the SOF then>
while IFS=';' read -r name setup out redirections refusal pattern sof; do
  name="$(trim "$name")" setup="$(trim "$setup")" out="$(trim "$out")" redirections="$(trim "$redirections")"
  refusal="$(trim "$refusal")" pattern="$(trim "$pattern")" sof="$(trim "$sof")"
  case_name="--out $name"
  rm -rf nowhere && mkdir nowhere && cd nowhere
  eval "$setup"
  full="$(realpath -m -s "$out")"
  (eval "timeout 120 \"\$RUN\" \"\${SAMPLE[@]}\" --out $out $redirections") >../run.txt 2>&1
  code=$?
  said="$(sed -n -E "s/^asm2_run: --out .*$pattern.*/\1/p" ../run.txt)"
  remedy="${said//<path of the file>/$WORK/nowhere/made.sof}"
  remedy="$(sed -E 's/([0-9])>file$/\1>given.sof/' <<<"$remedy")"
  cd "$WORK"
  [ "$code" -eq 1 ] || fail "exit code $code, not 1"
  expect_line "^asm2_run: --out $full: $refusal$"
  not_assembled
  [ ! -e nowhere/made.sof ] && [ ! -e nowhere/gone ] || fail "the refused run wrote"
  [ ! -e nowhere/given.sof ] || [ "$(cat nowhere/given.sof)" = earlier ] || fail "the refused run wrote into given.sof"
  [ -n "$remedy" ] || { fail "no remedy as $pattern"; continue; }
  cd nowhere
  case "$remedy" in
    [0-9]*) redirections="$remedy" ;;
    *) (eval "$remedy") >../remedy.txt 2>&1 || fail "the remedy \"$remedy\" failed: $(cat ../remedy.txt)" ;;
  esac
  (eval "timeout 120 \"\$RUN\" \"\${SAMPLE[@]}\" --out $out $redirections") >../run.txt 2>&1
  code=$?
  cd "$WORK"
  [ "$code" -eq 0 ] || fail "after \"$remedy\": exit code $code, not 0: $(tail -2 run.txt)"
  cmp -s "nowhere/$sof" file/sample.sof || fail "after \"$remedy\": nowhere/$sof is not the SOF"
done <<TABLE
/dev/fd/5, not open ; ; /dev/fd/5 ; 5>&- ; descriptor 5 was not open when the run began\. Open it for writing as the run starts \(in a shell: 5>file at the end of the command\)\. ; \(in a shell: ([0-9]+>file) ; given.sof
/dev/fd/3, open for reading only ; echo earlier >given.sof ; /dev/fd/3 ; 3<given.sof ; descriptor 3 is open for reading only in this run \(as a shell's 3<file opens it\)\. Open it for writing instead \(3>file\)\. ; \(([0-9]+>file)\) ; given.sof
a link into a folder that does not exist, made ; ln -s gone/deeper/made.sof out.sof ; out.sof ; ; is a symbolic link to "gone/deeper/made.sof", which leads into the folder $WORK/nowhere/gone/deeper, and that folder does not exist\. Make it \(mkdir -p $WORK/nowhere/gone/deeper\), or make the link lead where the file should be \(ln -sfn <path of the file> $WORK/nowhere/out\.sof\)\. ; \((mkdir -p [^)]*)\) ; gone/deeper/made.sof
a link into a folder that does not exist, led elsewhere ; ln -s gone/deeper/made.sof out.sof ; out.sof ; ; is a symbolic link to "gone/deeper/made.sof", which leads into the folder $WORK/nowhere/gone/deeper, .* ; \((ln -sfn [^)]*)\) ; made.sof
links in a loop ; ln -s two.sof out.sof && ln -s out.sof two.sof ; out.sof ; ; is a symbolic link to "two.sof", and the links it leads through form a loop\. Make it lead to the file \(ln -sfn <path of the file> $WORK/nowhere/out\.sof\), or give that path instead\. ; \((ln -sfn [^)]*)\) ; made.sof
TABLE

# The user's own link at the SOF's path to a file not made yet: the file
# is made where the link leads, as the system would, and the link stays.
for text in made.sof ../elsewhere/made.sof; do
  case_name="--out a link to $text, not made yet"
  rm -rf linkto elsewhere && mkdir linkto elsewhere
  ln -s "$text" linkto/out.sof
  run 0 "${SAMPLE[@]}" --out linkto/out.sof
  [ -L linkto/out.sof ] && [ "$(readlink linkto/out.sof)" = "$text" ] || fail "the link was replaced"
  cmp -s "linkto/$text" file/sample.sof || fail "linkto/$text is not the SOF"
  [ -z "$(ls -A linkto elsewhere | grep '^\.')" ] || fail "left: $(ls -A linkto elsewhere | grep '^\.')"
done

case_name="--out a pipe whose reader has gone by the write"
mkfifo gone.sof
(exec 3<gone.sof) &
run 1 "${SAMPLE[@]}" --out gone.sof
# Gone by the check, or after it: refused, or a failed write.
expect_line "^asm2_run: (--out )?$WORK/gone.sof: (is a pipe that no process reads|cannot be written \(Broken pipe\); no output of the run was put in place)$"
wait
expect_files . $(ls -A)

case_name="--out a pipe whose reader stops part way"
"$BUILD_BIN/gen_synthetic" big --rows 64 --columns 64 --blocks 4 --attributes 2 >gen.txt || fail "gen_synthetic failed"
mkdir head && mkfifo head/big.sof
head -c 100 <head/big.sof >head.got &
run 1 --ddb big --design big/syn.design --out head/big.sof
expect_line "^asm2_run: $WORK/head/big.sof: cannot be written \(Broken pipe\); no output of the run was put in place$"
wait
[ "$(stat -c %s head.got)" -eq 100 ] || fail "the reader got $(stat -c %s head.got) bytes"
expect_files head big.sof
[ -z "$(ls -A | grep '^\.')" ] || fail "temporary files left: $(ls -A | grep '^\.')"

case_name="a regions debug dump that is a pipe whose reader has gone"
mkdir dump && mkfifo dump/varlo_pr.asm_debug_regions.log
(exec 3<dump/varlo_pr.asm_debug_regions.log) &
run 0 "${PR[@]}" --ini "$SAMPLES/knobs/pr_demo.ini" --out dump/varlo_pr.sof
wait

for input in pipe file; do
  case_name="--out /dev/stdin, a $input"
  echo input >stdin.txt
  if [ $input = pipe ]; then
    cat stdin.txt | timeout 120 "$RUN" "${SAMPLE[@]}" --out /dev/stdin >run.txt 2>&1
  else
    timeout 120 "$RUN" "${SAMPLE[@]}" --out /dev/stdin <stdin.txt >run.txt 2>&1
  fi
  code=$?
  [ $code -eq 1 ] || fail "exit code $code, not 1"
  [ "$(cat stdin.txt)" = input ] || fail "the input file was written"
  expect_line "^asm2_run: --out /dev/stdin: is the process's standard input$"
  not_assembled
done
case_name="--out /dev/stdin, the null device"
timeout 120 "$RUN" "${SAMPLE[@]}" --out /dev/stdin </dev/null >run.txt 2>&1 || fail "exit code $?"

case_name="a mask file linked to /dev/null"
mkdir linked && ln -s /dev/null linked/top.u1.pmsf
run 0 "${PR[@]}" --out linked/varlo_pr.sof
expect_line "^Mask file top.u1.pmsf is not a regular file: written in place, not read back$"
[ -L linked/top.u1.pmsf ] || fail "the link was replaced"

case_name="a mask file that is a pipe without a reader"
mkdir piped && mkfifo piped/top.u1.pmsf
run 1 "${PR[@]}" --out piped/varlo_pr.sof
expect_line "Error \(23734\): .*top.u1.pmsf: is a pipe that no process reads\)"
expect_files piped top.u1.pmsf

# Inputs that are pipes: none is opened to wait for a writer.
mkfifo in.pipe
for option in --design --ini --assignments --base-revision; do
  case_name="$option a pipe"
  run 1 "${PR[@]}" "$option" in.pipe --out inputs/varlo_pr.sof
  grep -q "in.pipe" run.txt || fail "the pipe is not named: $(tail -1 run.txt)"
done
case_name="a base mask file that is a pipe"
mkdir base && cp dumps/* base/ && rm base/top.u1.pmsf && mkfifo base/top.u1.pmsf
run 1 "${PR[@]}" --base-revision base/varlo_pr.sof --recompiled top.u1 --out inputs/varlo_pr.sof
expect_line "^asm2_run: the base revision's mask file of partition top.u1 base/top.u1.pmsf: is not a regular file$"
[ ! -e inputs ] || fail "files of inputs: $(ls -A inputs | tr '\n' ' ')"
case_name="a device database file that is a pipe"
cp -a "$DDB" ddb && rm ddb/partcatalog.txtpb && mkfifo ddb/partcatalog.txtpb
run 1 "${SAMPLE[@]}" --ddb ddb --out inputs/sample.sof
expect_line "^asm2_run: ddb/partcatalog.txtpb: is not a regular file$"

finish "every output and input path behaved" run.txt
