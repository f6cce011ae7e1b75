#!/usr/bin/env bash
# The lines of README's "Installing" section as written, against a tree
# installed under a scratch prefix (put in place of /opt/fenwyx), in a
# temporary folder and without LD_LIBRARY_PATH, PKG_CONFIG_PATH or
# TCLLIBPATH from outside:
#   - the install line is the one install_test.cmake ran;
#   - the pkg-config lines build main.cpp with g++ and run it;
#   - the CMakeLists.txt and the lines after it build and run it again;
#   - stock tclsh started by the TCLLIBPATH line reads the Tcl lines (the
#     package, the host's three set-up lines), then opens a part and asks
#     for its names, and prints a query without a pattern, whose help line
#     names the installed DURL page; the libraries it loaded are the
#     installed ones;
#   - the bare load of libbitforge that README warns of ends tclsh with
#     exit 2 and the internal error README quotes.
# Each program must load our libraries from the prefix.
# Usage: readme_lines_test.sh <README.md> <prefix> <build folder> <main.cpp>
set -uo pipefail
export LC_ALL=C
README="$1"
PREFIX="$2"
BUILD="$3"
MAIN="$4"
source "$(dirname "$0")/../common/script_setup.sh"
unset LD_LIBRARY_PATH PKG_CONFIG_PATH TCLLIBPATH

# block <language> <n>: the n-th fenced block of that language ("" for a
# bare fence) in the Installing section, with the prefix for /opt/fenwyx.
block() {
  awk -v lang="$1" -v want="$2" '
    /^## / { inside = ($0 == "## Installing"); next }
    !inside { next }
    /^```/ {
      if (open) { open = 0; next }
      if ($0 == "```" lang) { n++; open = (n == want) ? 1 : 2 } else open = 2
      next
    }
    open == 1 { print }
  ' "$README" | sed "s|/opt/fenwyx|$PREFIX|g"
}

# run_block <name> <folder> <block text> [stdin file]: runs the lines with
# bash -e in the folder; their output goes to <name>.out.
run_block() {
  local name="$1" folder="$2" text="$3" input="${4:-/dev/null}"
  case_name="$name"
  if [ -z "$text" ]; then
    fail "README has no such block"
    return 1
  fi
  mkdir -p "$folder"
  if ! (cd "$folder" && bash -e -c "$text") <"$input" >"$WORK/$name.out" 2>&1; then
    fail "the lines failed:"$'\n'"$text"$'\n'"$(cat "$WORK/$name.out")"
    return 1
  fi
}

# loads_from_prefix <program>: our libraries resolve to the prefix's lib.
loads_from_prefix() {
  local lib path
  for lib in bitforge framewright bitmodel hostsim fwrecords; do
    path="$(LD_TRACE_LOADED_OBJECTS=1 "$1" | awk -v l="lib$lib.so.0" '$1 == l { print $3 }')"
    [ -n "$path" ] && [ "$(realpath "$path")" = "$(realpath "$PREFIX/lib/lib$lib.so.0")" ] ||
      fail "$1 loads lib$lib from [$path], not from $PREFIX/lib"
  done
}

want_host="bit vector: 40 bits in 2 words
framewright factory: yes
bitforge registration: yes
bitmodel instances: yes"

case_name="install line"
[ "$(block "" 1)" = "cmake --install build --prefix $PREFIX" ] ||
  fail "README's install line is [$(block "" 1)], not the one the test ran (with $BUILD for build)"

# pkg-config and g++.
mkdir -p pc && cp "$MAIN" pc/main.cpp
if run_block pkg-config pc "$(block sh 1)"; then
  [ "$(cat "$WORK/pkg-config.out")" = "$want_host" ] || fail "printed:"$'\n'"$(cat "$WORK/pkg-config.out")"
  loads_from_prefix pc/myhost
fi

# find_package(Fenwyx).
mkdir -p cm && cp "$MAIN" cm/main.cpp
block cmake 1 >cm/CMakeLists.txt
if run_block cmake cm "$(block sh 2)"; then
  [ "$(tail -n 4 "$WORK/cmake.out")" = "$want_host" ] || fail "printed:"$'\n'"$(cat "$WORK/cmake.out")"
  loads_from_prefix cm/build/myhost
fi

# The Tcl package in stock tclsh.
{
  block tcl 1
  cat <<'EOF'
set h [::fenwyx::asm2::open_part vx100f25a1]
puts "handle $h: part [::fenwyx::asm2::get_part_name $h], device [::fenwyx::asm2::get_device_name $h]"
puts "devices: [::fenwyx::asm2::get_devices]"
::fenwyx::asm2::print /nosuch
foreach entry [info loaded] {
    puts "loaded [file normalize [lindex $entry 0]] [lindex $entry 1]"
}
EOF
} >session.tcl
if run_block tclsh . "$(block sh 3)" session.tcl; then
  expect_lines "$WORK/tclsh.out" "^handle" "handle 0: part vx100f25a1, device vx100"
  expect_lines "$WORK/tclsh.out" "^devices" "devices: vx100 wy10 br20 tk6"
  # The DURL help names the page installed beside the libraries.
  expect_lines "$WORK/tclsh.out" "^See" "See $(realpath "$PREFIX")/share/doc/fenwyx/DURL.md for DURL examples"
  [ -f "$PREFIX/share/doc/fenwyx/DURL.md" ] || fail "no DURL page under $PREFIX/share/doc/fenwyx"
  expect_lines "$WORK/tclsh.out" "^loaded" \
    "loaded $(realpath "$PREFIX/lib")/libbitforge.so.0 Asm2" \
    "loaded $(realpath "$PREFIX/lib")/libfwhost.so Fwhost"
fi

case_name="bare load"
bare='load /opt/fenwyx/lib/libbitforge.so Asm2'
grep -q -F -- "\`$bare\`" "$README" || fail "README shows no [$bare]"
echo "${bare//\/opt\/fenwyx/$PREFIX}" | tclsh8.6 >"$WORK/bare.out" 2>&1
status=$?
[ $status -eq 2 ] || fail "exit $status, not 2"
expect_grep "$WORK/bare.out" "^A Tcl interpreter must exist before registering ::fenwyx::asm2!$"

finish "README's install lines" "$WORK"/*.out
