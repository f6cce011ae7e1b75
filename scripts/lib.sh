# Shared steps of the project scripts: install what is missing, configure
# and build. Sourced, not run.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

# Debian packages the build and the tests use: the compiler and build tools
# (binutils' nm and readelf and pkg-config serve the export and install
# tests), the libraries the code links (libacl: access lists read as the
# kernel reads them), Tcl 8.6 for the Tcl package (and its
# tclsh8.6, which the Tcl tests and the demo run), and the
# test and benchmark frameworks.
PACKAGES=(
  g++ cmake ninja-build ccache binutils pkg-config
  libprotobuf-dev protobuf-compiler libfmt-dev libtbb-dev libssl-dev
  libxerces-c-dev tcl8.6-dev tcl8.6 zlib1g-dev libacl1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)

# Installs those of the given Debian packages that are not installed yet.
# When all are installed it runs no apt command at all (an offline machine
# with the packages builds). Missing packages are installed as root, or
# through sudo when sudo works without a password; otherwise the function
# prints the command that installs them and stops the script, rather than
# waiting for a password or failing on a missing sudo.
ensure_debian_packages() {
  if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "Not a Debian system: make sure these (or their equivalents) are installed: $*" >&2
    return 0
  fi
  local missing=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
      sudo=(sudo -n)
    else
      echo "Missing Debian packages: ${missing[*]}" >&2
      echo "Install them as root with:" >&2
      echo "  apt-get install -y --no-install-recommends ${missing[*]}" >&2
      exit 1
    fi
  fi
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

ensure_packages() {
  ensure_debian_packages "${PACKAGES[@]}"
}

build_project() {
  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  cmake --build "$BUILD_DIR" --parallel "${JOBS:-$(nproc)}"
}

# Runs every test binary of the build directory $1 whole (all its cases in
# one process, as a developer runs it), each from an empty working
# directory of its own with a private $TMPDIR, several at a time. Extra
# arguments go to each binary (e.g. --gtest_shuffle). Fails when a binary
# fails, leaves a file in its working directory or in $TMPDIR, or changes
# the source tree.
run_test_binaries_whole() {
  local build="$1"
  shift
  local list="$build/tests/test_binaries.txt"
  [ -f "$list" ] || { echo "no $list: build first" >&2; return 1; }
  local work
  work="$(mktemp -d)"
  local tree_before
  tree_before="$(git -C "$ROOT" status --porcelain 2>/dev/null || true)"
  # Tests that act as another user reach their folders below it.
  chmod 711 "$work"
  mkdir -p "$work/tmp"
  # One line per binary: "<name> ok" or "<name> FAILED (<why>)".
  xargs -a "$list" -P "${JOBS:-$(nproc)}" -I{} env TMPDIR="$work/tmp" WORK="$work" bash -c '
    bin="$1"; shift
    name="$(basename "$bin")"
    dir="$WORK/cwd-$name"; mkdir "$dir"
    if ! (cd "$dir" && "$bin" "$@" >"$WORK/$name.log" 2>&1); then
      echo "$name FAILED (exit code; log: $WORK/$name.log)"
    elif [ -n "$(ls -A "$dir")" ]; then
      echo "$name FAILED (left in its working directory: $(ls -A "$dir" | tr "\n" " "))"
    else
      echo "$name ok"
    fi' bash {} "$@" | sort >"$work/results"
  local failed=0
  cat "$work/results"
  grep -q FAILED "$work/results" && failed=1
  if [ -n "$(ls -A "$work/tmp")" ]; then
    echo "left in \$TMPDIR: $(ls -A "$work/tmp" | tr '\n' ' ')"
    failed=1
  fi
  if [ "$(git -C "$ROOT" status --porcelain 2>/dev/null || true)" != "$tree_before" ]; then
    echo "the source tree changed:"
    git -C "$ROOT" status --short
    failed=1
  fi
  if [ "$failed" -eq 0 ]; then rm -rf "$work"; else echo "logs in $work"; fi
  return "$failed"
}
