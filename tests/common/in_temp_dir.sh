#!/bin/sh
# Runs a command with a fresh temporary directory as its working directory
# and removes the directory afterwards; the command's output and exit code
# pass through. Tests of programs give their output paths relative to it.
dir=$(mktemp -d "${TMPDIR:-/tmp}/fenwyx-test-XXXXXX") || exit 1
cd "$dir" || exit 1
"$@"
rc=$?
cd / && rm -rf "$dir"
exit "$rc"
