#!/usr/bin/env bash
# Builds the Debian package of tovi-converter and tovi-convert: a Release build of the
# two programs (no tests, no bench) in build-deb/, then `cpack -G DEB`. The .deb goes
# to OUT_DIR (default out/); its path is the last line printed.
#   bash scripts/package.sh [OUT_DIR]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-deb}"
out="${1:-$root/out}"
jobs="${JOBS:-$(nproc)}"

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi

cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DTOVI_WERROR=ON \
  -DTOVI_BUILD_TESTS=OFF -DTOVI_BUILD_BENCH=OFF -DTOVI_FUZZ=OFF -DCMAKE_INSTALL_PREFIX=/usr \
  "${launcher[@]}"
cmake --build "$build" -j "$jobs" --target tovi-converter tovi-convert
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out")
rm -rf "$out/_CPack_Packages"
mapfile -t debs < <(ls -1t "$out"/tovi-video-converter_*.deb)
echo "${debs[0]}"
