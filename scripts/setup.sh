#!/usr/bin/env bash
# Installs every build, run and test dependency from Debian's packages.
# Idempotent: packages already present are skipped, so a second run is quick.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libavfilter-dev libavdevice-dev libavcodec-extra
  libsdl2-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libjpeg-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth fonts-dejavu-core
  dbus-daemon # a private session bus for the notification test
  desktop-file-utils # the package check validates the menu entry
  clang-14 libclang-rt-14-dev # the fuzz targets (scripts/fuzz.sh)
  parallel openssh-server rsync # the batch runner and the test's own ssh "hosts"
)
# --bench: what bench/vs-handbrake.sh compares against and measures with.
for arg in "$@"; do
  case "$arg" in
  --bench) packages+=(handbrake-cli time) ;;
  *) echo "setup: unknown option $arg (known: --bench)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages (${missing[*]}); run this script as root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
