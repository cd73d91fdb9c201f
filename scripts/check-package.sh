#!/usr/bin/env bash
# Makes the Debian package from an existing build tree into a temporary folder and
# checks it without installing it: the files it installs (and none of the test or bench
# programs), its control fields and declared dependencies, its menu entry, and the
# command-line program unpacked from it, which must read the profile file unpacked
# beside it rather than the source tree's.
#   bash scripts/check-package.sh BUILD_DIR
set -euo pipefail

build="$(cd "${1:?usage: check-package.sh BUILD_DIR}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack could not make the package" >&2
  exit 1
}
debs=("$work"/out/tovi-video-converter_*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "FAIL: expected one tovi-video-converter .deb, found: ${debs[*]}" >&2
  exit 1
fi
deb="${debs[0]}"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tovi-video-converter ] || fail "Package is '$(field Package)'"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[[ "$(field Version)" == "$version"-* ]] || fail "Version '$(field Version)' is not $version-<release>"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Section)" = video ] || fail "Section is '$(field Section)'"
[[ "$(field Maintainer)" =~ ^.+\ \<.+@.+\>$ ]] || fail "Maintainer '$(field Maintainer)' is not 'Name <address>'"
[ -n "$(field Description | sed -n 2p)" ] || fail "Description has no long text"
depends=", $(field Depends),"
for pkg in libavcodec-extra59 libavformat59 libavfilter8 libavutil57 libswscale6 libswresample4 \
  libsdl2-2.0-0 libqt6core6 libqt6gui6 libqt6widgets6 libqt6dbus6 libqt6network6 libjpeg62-turbo libc6; do
  [[ "$depends" =~ [,\ ]${pkg}[\ ,] ]] || fail "Depends lacks $pkg: $(field Depends)"
done

# Files.
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/files"
for f in /usr/bin/tovi-converter /usr/bin/tovi-convert /usr/share/applications/tovi-converter.desktop \
  /usr/share/icons/hicolor/scalable/apps/tovi-converter.svg \
  /usr/share/tovi-video-converter/tovimp4format.ini /usr/share/doc/tovi-video-converter/README.md; do
  grep -qxF "$f" "$work/files" || fail "the package lacks $f"
done
# (Lists are read whole before they are tested: with pipefail an early-exiting grep -q
# would turn a match into a failed pipeline.)
outside="$(grep -vE '^/usr(/|$)|^/$' "$work/files" || true)"
[ -z "$outside" ] || fail "files outside /usr: $(head -n 3 <<<"$outside" | tr '\n' ' ')"
# Test, bench and fuzz programs would land in /usr/bin (checked below); libraries and
# headers (GoogleTest's, our static layers) in lib/ and include/.
stray="$(grep -E '^/usr/(lib|include|local)/|\.a$|\.so(\.|$)' "$work/files" || true)"
[ -z "$stray" ] || fail "libraries or headers: $(head -n 3 <<<"$stray" | tr '\n' ' ')"
programs="$(grep '^/usr/bin/.' "$work/files" | sort | tr '\n' ' ')"
[ "$programs" = "/usr/bin/tovi-convert /usr/bin/tovi-converter " ] || fail "programs in /usr/bin: $programs"

# The unpacked tree: menu entry and the programs in it.
root="$work/root"
dpkg-deb -x "$deb" "$root"
desktop="$root/usr/share/applications/tovi-converter.desktop"
if [ -f "$desktop" ]; then
  exec_name="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")"
  icon_name="$(sed -n 's/^Icon=//p' "$desktop")"
  [ -x "$root/usr/bin/$exec_name" ] || fail "the menu entry starts '$exec_name', which is not in /usr/bin"
  compgen -G "$root/usr/share/icons/hicolor/*/apps/$icon_name.*" >/dev/null ||
    fail "the menu entry's icon '$icon_name' is not in the package"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the menu entry"
  fi
fi
for program in tovi-convert tovi-converter; do
  sections="$(readelf --section-headers --wide "$root/usr/bin/$program")" || fail "$program is no ELF program"
  [[ "$sections" != *" .symtab "* ]] || fail "$program is not stripped"
done

cli="$root/usr/bin/tovi-convert"
if [ -x "$cli" ]; then
  [[ "$("$cli" --version)" == "tovi-convert $version"* ]] || fail "tovi-convert --version does not say $version"
  # A profile file that differs from the source tree's: the unpacked program must list
  # the extension from this one, i.e. find its data under its own prefix.
  ini="$root/usr/share/tovi-video-converter/tovimp4format.ini"
  sed -i '/^\[formatInfo0\]/,/^\[/ s/^FileExt=.*/FileExt=pkgck/' "$ini"
  mkdir -p "$work/config"
  listing="$(TOVI_CONFIG_DIR="$work/config" "$cli" profiles)" || fail "tovi-convert profiles failed"
  grep -qE '^ .? +0  pkgck ' <<<"$listing" ||
    fail "the unpacked tovi-convert did not read the profile file beside it: $(grep -E '^ .? +0  ' <<<"$listing")"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) of $(basename "$deb") failed" >&2
  exit 1
fi
echo "$(basename "$deb"): files, control fields and unpacked programs are as expected"
