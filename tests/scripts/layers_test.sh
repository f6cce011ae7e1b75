#!/usr/bin/env bash
# The layer check: the source tree passes it, and a tree in which the host
# includes a library header, or the frame generator the assembler's, fails
# it with the file and the include named.
set -euo pipefail
check="$1"
root="$2"
cmake -DROOT="$root" -P "$check"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
expect_refused() {
  local file="$1" line="$2"
  rm -rf "$tmp/tree"
  mkdir -p "$tmp/tree/$(dirname "$file")"
  printf '%s\n' "$line" >"$tmp/tree/$file"
  if cmake -DROOT="$tmp/tree" -P "$check" >"$tmp/out" 2>&1; then
    echo "not refused: $file with $line" >&2
    exit 1
  fi
  grep -qF "$file: $line" "$tmp/out" || { echo "refusal does not name $file:" >&2; cat "$tmp/out" >&2; exit 1; }
}
expect_refused host/fitbundle/x.cpp '#include "bitforge/asm2_device.h"'
expect_refused host/x/y.h '#include "hostprog/host_chip.h"'
expect_refused framewright/framemgr/z.cpp '#include "bitforge/records/programming_sequence.pb.h"'
expect_refused bitmodel/a.h '#include "bitforge/asm2_util.h"'
# A header of the layer below is allowed.
mkdir -p "$tmp/ok/framewright"
printf '#include "records/programming_sequence.pb.h"\n#include "progdata/progdata.h"\n' >"$tmp/ok/framewright/a.cpp"
cmake -DROOT="$tmp/ok" -P "$check"
echo "layers ok"
