#!/usr/bin/env bash
# Checks how scripts/lib.sh installs missing Debian packages, with stand-ins
# for id, dpkg-query, sudo and apt-get on a PATH that holds nothing else:
# nothing runs when every package is there; a user who is not root and has
# no password-free sudo gets the install command and a stop, never a
# password prompt; root and password-free sudo install what is missing.
# Usage: packages_test.sh <path of lib.sh>
set -uo pipefail
LIB="$1"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
failures=0

fail() {
  echo "FAIL [$case_name]: $*"
  failures=$((failures + 1))
}

# make_bin <uid> <sudo: none|password|free> <installed package>...
make_bin() {
  local uid="$1" sudo_kind="$2"
  shift 2
  rm -rf "$WORK/bin" && mkdir -p "$WORK/bin"
  : >"$WORK/calls"
  local tool
  for tool in grep dirname; do ln -s "$(command -v "$tool")" "$WORK/bin/$tool"; done
  printf '#!%s\n[ "$1" = -u ] && echo %s\n' "$BASH" "$uid" >"$WORK/bin/id"
  printf '#!%s\nfor p in %s; do [ "$p" = "${@: -1}" ] && { echo -n "install ok installed"; exit 0; }; done\nexit 1\n' \
    "$BASH" "$*" >"$WORK/bin/dpkg-query"
  printf '#!%s\necho "apt-get $*" >>"%s"\n' "$BASH" "$WORK/calls" >"$WORK/bin/apt-get"
  case "$sudo_kind" in
    password) printf '#!%s\necho "sudo $*" >>"%s"\nexit 1\n' "$BASH" "$WORK/calls" >"$WORK/bin/sudo" ;;
    free) printf '#!%s\n[ "$1" = -n ] && shift\n[ "$1" = true ] && exit 0\necho -n "sudo " >>"%s"\nexec "$@"\n' \
      "$BASH" "$WORK/calls" >"$WORK/bin/sudo" ;;
  esac
  chmod +x "$WORK/bin"/*
}

# run_case <name> <expected exit> <expected calls> <expected output pattern>
run_case() {
  case_name="$1"
  local want_rc="$2" want_calls="$3" want_out="$4"
  local out rc
  out="$(PATH="$WORK/bin" "$BASH" -c 'source "$1"; ensure_debian_packages liba libb libc; echo reached' _ "$LIB" 2>&1 </dev/null)"
  rc=$?
  [ "$rc" -eq "$want_rc" ] || fail "exit $rc, expected $want_rc; output: $out"
  local calls
  calls="$(cat "$WORK/calls")"
  [ "$calls" = "$want_calls" ] || fail "commands run: '$calls', expected '$want_calls'"
  [[ "$out" =~ $want_out ]] || fail "output '$out' does not match '$want_out'"
}

missing_line='apt-get install -y --no-install-recommends libb libc'
installs=$'apt-get update -qq\napt-get install -y -qq --no-install-recommends libb libc'

make_bin 1000 none liba libb libc
run_case "all present, no sudo" 0 "" "^reached$"
make_bin 1000 password liba libb libc
run_case "all present, sudo asks a password" 0 "" "^reached$"
make_bin 1000 none liba
run_case "missing, no sudo" 1 "" "Missing Debian packages: libb libc.*$missing_line\$"
make_bin 1000 password liba
run_case "missing, sudo asks a password" 1 "sudo -n true" "$missing_line\$"
make_bin 1000 free liba
run_case "missing, password-free sudo" 0 "sudo ${installs//$'\n'/$'\n'sudo }" "Installing: libb libc.*reached$"
make_bin 0 none liba
run_case "missing, root" 0 "$installs" "Installing: libb libc.*reached$"

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases passed"
