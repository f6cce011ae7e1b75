# Shared steps of the project scripts: install what is missing, configure
# and build. Sourced, not run.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

# Debian packages the build and the tests need.
PACKAGES=(
  g++ cmake ninja-build ccache binutils pkg-config
  libprotobuf-dev protobuf-compiler libfmt-dev libtbb-dev libssl-dev
  libxerces-c-dev tcl8.6-dev zlib1g-dev libboost-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)

# Installs those of the given Debian packages that are not installed yet.
ensure_debian_packages() {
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
  echo "Installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

ensure_packages() {
  ensure_debian_packages "${PACKAGES[@]}"
}

build_project() {
  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  cmake --build "$BUILD_DIR" --parallel "$(nproc)"
}
