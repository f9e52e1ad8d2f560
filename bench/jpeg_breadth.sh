#!/usr/bin/env bash
# How often JPEG pictures with genuine CR LF in their entropy-coded data come
# back byte for byte after unix2dos (which leaves those pairs alone), over a
# spread of pictures and encoders rather than one file: ImageMagick's
# built-in pictures and seeded plasma with and without noise, written by
# cjpeg (baseline, progressive, 4:4:4, grey, restart markers, qualities 80
# to 95) and by ImageMagick (CMYK), alone and as the cover of an MP3 (an
# ID3v2 APIC frame, whose length gives the count of CRs lost). For each it
# prints whether the default repair's copy is exact and whether the tool
# said it might not be; a copy that differs without a word is a fault, and
# the last line counts them.
#
#   bash bench/jpeg_breadth.sh
#
# Environment: QUELVARA_REPAIR the tool (default: build/cli/quelvara-repair),
# BREADTH_COVERS=0 to leave out the MP3 covers.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
repair=$(realpath "${QUELVARA_REPAIR:-$root/build/cli/quelvara-repair}")
covers=${BREADTH_COVERS:-1}
for tool in /usr/bin/convert cjpeg unix2dos python3 sox lame; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/setup.sh)" >&2; exit 2; }
done
[ -x "$repair" ] || { echo "bench: build $repair first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

sox -R -n -r 44100 -c 2 s.wav synth 3 sine 440 vol 0.3
lame --quiet -b 128 s.wav music.mp3
rm s.wav

# genuine FILE: the CR LF pairs after the first SOS marker.
genuine() {
  python3 -c "
b = open('$1', 'rb').read()
print(b.count(b'\r\n', b.find(b'\xff\xda')))"
}

# An MP3 whose ID3v2.3 tag holds the picture as its cover.
with_cover() {
  python3 - "$1" music.mp3 "$2" <<'PY'
import struct, sys
picture, music, out = sys.argv[1], sys.argv[2], sys.argv[3]
jpeg = open(picture, "rb").read()
body = b"\x00image/jpeg\x00\x03\x00" + jpeg
frame = b"APIC" + struct.pack(">I", len(body)) + b"\x00\x00" + body
size = len(frame)
syncsafe = bytes([(size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F])
open(out, "wb").write(b"ID3\x03\x00\x00" + syncsafe + frame + open(music, "rb").read())
PY
}

total=0 exact=0 warned=0 silent=0
# try LABEL FILE: repairs the damaged FILE and prints one row.
try() {
  local label=$1 original=$2 damaged=dos-$2 fixed report ok said
  cp "$original" "$damaged"
  unix2dos -q -f "$damaged"
  fixed=${damaged%.*}-fix.${damaged##*.}
  rm -f "$fixed"
  "$repair" "$damaged" >/dev/null 2>report.txt || true
  if cmp -s "$fixed" "$original"; then ok=exact; exact=$((exact + 1)); else ok=differs; fi
  if [ -s report.txt ] && grep -q 'pot no ser exacta\|pot haver tret\|endevina' report.txt; then
    said=warned; warned=$((warned + 1))
  else
    said=quiet
  fi
  [ "$ok" = differs ] && [ "$said" = quiet ] && silent=$((silent + 1))
  total=$((total + 1))
  printf '%-34s %8d %7s  %-7s %s\n' "$label" "$(stat -c %s "$original")" "$3" "$ok" "$said"
}

printf '%-34s %8s %7s  %-7s %s\n' picture bytes genuine copy note
# source NAME: writes NAME.ppm.
source_picture() {
  case $1 in
    plasma-*-*) IFS=- read -r _ seed noise <<<"$1"
      /usr/bin/convert -seed "$seed" -size 800x600 plasma: -attenuate "$noise" +noise Gaussian -depth 8 "$1.ppm" ;;
    plasma-*) /usr/bin/convert -seed "${1#plasma-}" -size 800x600 plasma: -blur 0x1 -depth 8 "$1.ppm" ;;
    *) /usr/bin/convert "$1:" -resize 1200x900 -depth 8 "$1.ppm" ;;
  esac
}
encoders=("baseline q95|-quality 95" "baseline q85|-quality 85" "progressive|-quality 92 -progressive"
          "4:4:4|-quality 92 -sample 1x1" "grey|-quality 92 -grayscale" "restart|-quality 92 -restart 2")
for name in logo wizard rose granite netscape plasma-3 plasma-7 plasma-5-0.1 plasma-9-0.3; do
  source_picture "$name"
  for e in "${encoders[@]}"; do
    label=${e%%|*}
    IFS=' ' read -r -a options <<<"${e#*|}"
    out="$name-${label// /-}.jpg"
    out=${out//:/}
    cjpeg "${options[@]}" -outfile "$out" "$name.ppm"
    g=$(genuine "$out")
    [ "$g" -gt 0 ] || continue
    try "$name $label" "$out" "$g"
    if [ "$covers" = 1 ] && [ "$label" = "baseline q95" ]; then
      with_cover "$out" "${out%.jpg}.mp3"
      try "$name $label, MP3 cover" "${out%.jpg}.mp3" "$g"
    fi
  done
  out="$name-cmyk.jpg"
  /usr/bin/convert "$name.ppm" -colorspace cmyk -quality 92 "$out"
  g=$(genuine "$out")
  [ "$g" -gt 0 ] && try "$name CMYK" "$out" "$g"
  rm -f "$name.ppm"
done
echo "exact: $exact of $total; warned: $warned; copies that differ without a note: $silent"
