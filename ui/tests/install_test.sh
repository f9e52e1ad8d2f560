#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that the window program,
# its icon and its desktop entry land where desktops look for them.
#
# usage: install_test.sh BUILD_FOLDER
set -euo pipefail

build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

fail() { echo "install_test: FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || {
  cat "$prefix.log" >&2; rm -f "$prefix.log"; fail "cmake --install failed"; }
rm -f "$prefix.log"

[ -x "$prefix/bin/quelvara" ] || fail "bin/quelvara is missing or not executable"

icon="$prefix/share/icons/hicolor/32x32/apps/quelvara.png"
[ -f "$icon" ] || fail "the icon is not at share/icons/hicolor/32x32/apps/quelvara.png"
signature=$(od -An -tx1 -N8 "$icon" | tr -d ' \n')
[ "$signature" = 89504e470d0a1a0a ] || fail "the icon is not a PNG file"
# The PNG header holds the width and the height as 32-bit big-endian numbers.
read -r w1 w2 w3 w4 h1 h2 h3 h4 < <(od -An -tu1 -j16 -N8 "$icon")
width=$(( (w1 << 24) | (w2 << 16) | (w3 << 8) | w4 ))
height=$(( (h1 << 24) | (h2 << 16) | (h3 << 8) | h4 ))
[ "$width" -eq 32 ] && [ "$height" -eq 32 ] || fail "the icon is ${width}x${height}, not 32x32"

entry="$prefix/share/applications/quelvara.desktop"
[ -f "$entry" ] || fail "the desktop entry is not at share/applications/quelvara.desktop"
head -n1 "$entry" | grep -qx '\[Desktop Entry\]' || fail "the desktop entry has no [Desktop Entry] group"
for line in 'Type=Application' 'Name=Quelvara' 'Exec=quelvara' 'Icon=quelvara'; do
  grep -qx "$line" "$entry" || fail "the desktop entry lacks $line"
done
if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry"
fi

echo "install_test: PASS"
