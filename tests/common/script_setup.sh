# Shared start of the PR-flow scripts, sourced before anything else: the
# script works in a temporary folder of its own (removed at exit),
# `fail <text>` reports a failed check of the case named by $case_name and
# counts it in $failures, and the expect_* checks below report through it.
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1
failures=0

fail() {
  echo "FAIL [$case_name]: $*"
  failures=$((failures + 1))
}

# expect_files <folder> <name>...: exactly those files in the folder.
expect_files() {
  local folder="$1"
  shift
  local want got
  want="$(printf '%s\n' "$@" | sort)"
  got="$(ls -A "$folder" 2>/dev/null | sort)"
  [ "$got" = "$want" ] || fail "files of $folder: got [$(echo $got)], want [$(echo $want)]"
}

# expect_lines <output file> <text> <line>...: the lines that hold the text
# (that start with it, when it starts with "^"), exactly and in order.
expect_lines() {
  local output="$1" prefix="$2"
  shift 2
  local want got
  want="$(printf '%s\n' "$@")"
  if [ "${prefix:0:1}" = "^" ]; then
    got="$(awk -v p="${prefix:1}" 'index($0, p) == 1' "$output")"
  else
    got="$(grep -F -- "$prefix" "$output" | grep -v -F -x -- "" || true)"
  fi
  [ "$got" = "$want" ] || fail "lines \"$prefix\":"$'\n'"$got"$'\n'"want:"$'\n'"$want"
}

# trim <text>: the text without the blanks it begins and ends with (the
# fields of a table of cases).
trim() {
  local v="${1#"${1%%[![:space:]]*}"}"
  printf '%s' "${v%"${v##*[![:space:]]}"}"
}

# expect_grep <output file> <extended regex>
expect_grep() {
  grep -q -E -- "$2" "$1" || fail "no line matches \"$2\""
}

# finish <text> <output file>...: with a failed check, prints the output
# files and exits 1; otherwise prints the text.
finish() {
  local text="$1" f
  shift
  if [ $failures -ne 0 ]; then
    for f in "$@"; do
      echo "--- $f"
      cat "$f"
    done
    exit 1
  fi
  echo "$text: all checks passed"
}
