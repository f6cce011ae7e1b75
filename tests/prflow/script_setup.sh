# Shared start of the PR-flow scripts, sourced before anything else: the
# script works in a temporary folder of its own (removed at exit), and
# `fail <text>` reports a failed check of the case named by $case_name and
# counts it in $failures.
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1
failures=0

fail() {
  echo "FAIL [$case_name]: $*"
  failures=$((failures + 1))
}
