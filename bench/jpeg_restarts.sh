#!/usr/bin/env bash
# How often JPEG pictures with restart markers and genuine CR LF in their
# entropy-coded data come back byte for byte after unix2dos (which leaves
# those pairs alone), alone and as the cover of an MP3 (whose ID3v2 APIC
# frame length gives the count of CRs lost). A sample apart from
# bench/jpeg_breadth.sh's: other pictures and seeds, restart intervals of
# one and two MCU rows and of 8 blocks, qualities 80 to 95, 4:2:0, 4:4:4
# and grey. Each row prints the picture, its size, the genuine pairs, and
# for the copy alone and the copy as a cover whether it is exact and
# whether the tool said it might not be; a copy that differs without a
# word is a fault, and the last line counts them.
#
#   bash bench/jpeg_restarts.sh
#
# Environment: QUELVARA_REPAIR the tool (default: build/cli/quelvara-repair).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
repair=$(realpath "${QUELVARA_REPAIR:-$root/build/cli/quelvara-repair}")
for tool in /usr/bin/convert cjpeg unix2dos python3 sox lame; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/setup.sh)" >&2; exit 2; }
done
[ -x "$repair" ] || { echo "bench: build $repair first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

sox -R -n -r 44100 -c 2 s.wav synth 2 sine 330 vol 0.3
lame --quiet -b 128 s.wav music.mp3
rm s.wav

genuine() {
  python3 -c "
b = open('$1', 'rb').read()
print(b.count(b'\r\n', b.find(b'\xff\xda')))"
}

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

rows=0 exact=0 exactCount=0 silent=0
# try FILE: repairs the damaged FILE; prints "exact|differs warned|quiet"
# (a copy that differs without a note is counted by the caller).
try() {
  local original=$1 damaged=dos-$1 fixed ok said
  cp "$original" "$damaged"
  unix2dos -q -f "$damaged"
  fixed=${damaged%.*}-fix.${damaged##*.}
  rm -f "$fixed"
  "$repair" "$damaged" >/dev/null 2>report.txt || true
  if cmp -s "$fixed" "$original"; then ok=exact; else ok=differs; fi
  if [ -s report.txt ] && grep -q 'pot no ser exacta\|pot haver tret\|endevina' report.txt; then
    said=warned
  else
    said=quiet
  fi
  echo "$ok $said"
}

# NAME SOURCE CJPEG-OPTIONS: SOURCE is "builtin:SIZE" or "plasma:SEED:SIZE[:NOISE]".
sample=(
  "rose-r1-q90|rose:1200x900|-quality 90 -restart 1"
  "granite-r2-q85|granite:1200x900|-quality 85 -restart 2"
  "netscape-r8b-q92|netscape:1200x900|-quality 92 -restart 8B"
  "logo-r1-q95-444|logo:1200x900|-quality 95 -restart 1 -sample 1x1"
  "wizard-r2-q80-grey|wizard:1200x900|-quality 80 -restart 2 -grayscale"
  "plasma11-r1-q92|plasma:11:800x600|-quality 92 -restart 1"
  "plasma12-r2-q88|plasma:12:800x600|-quality 88 -restart 2"
  "plasma13-r8b-q95|plasma:13:800x600|-quality 95 -restart 8B"
  "plasma14-r2-q90-444|plasma:14:800x600|-quality 90 -restart 2 -sample 1x1"
  "plasma15-r1-q85-grey|plasma:15:800x600|-quality 85 -restart 1 -grayscale"
  "plasma16-r2-q92-n|plasma:16:1024x768:0.2|-quality 92 -restart 2"
  "plasma17-r1-q80-n|plasma:17:1024x768:0.1|-quality 80 -restart 1"
  "plasma18-r16b-q93|plasma:18:1000x700|-quality 93 -restart 16B"
  "plasma19-r3-q91-444|plasma:19:900x700|-quality 91 -restart 3 -sample 1x1"
  "wizard-r1-q95|wizard:1000x750|-quality 95 -restart 1"
  "granite-r8b-q90-grey|granite:1000x750|-quality 90 -restart 8B -grayscale"
)
printf '%-24s %8s %7s  %-15s %s\n' picture bytes genuine alone "as MP3 cover"
# make NAME SOURCE TRY: the picture, its source varied by TRY (the seed
# moved on, or the size made smaller), so that one with a genuine pair
# is found.
make() {
  local kind a b c w h
  IFS=':' read -r kind a b c <<<"$2"
  if [ "$kind" = plasma ]; then
    if [ -n "${c:-}" ]; then
      /usr/bin/convert -seed "$((a + $3))" -size "$b" plasma: -attenuate "$c" +noise Gaussian -depth 8 in.ppm
    else
      /usr/bin/convert -seed "$((a + $3))" -size "$b" plasma: -blur 0x1 -depth 8 in.ppm
    fi
  else
    IFS=x read -r w h <<<"$a"
    /usr/bin/convert "$kind:" -resize "$((w - 40 * $3))x$((h - 30 * $3))!" -depth 8 in.ppm
  fi
}
for row in "${sample[@]}"; do
  IFS='|' read -r name src opts <<<"$row"
  IFS=' ' read -r -a options <<<"$opts"
  g=0
  for t in $(seq 0 11); do
    make "$name" "$src" "$t"
    cjpeg "${options[@]}" -outfile "$name.jpg" in.ppm
    g=$(genuine "$name.jpg")
    [ "$g" -gt 0 ] && break
  done
  if [ "$g" -eq 0 ]; then
    printf '%-24s %8d %7d  (no genuine pair)\n' "$name" "$(stat -c %s "$name.jpg")" 0
    continue
  fi
  alone=$(try "$name.jpg")
  with_cover "$name.jpg" "$name.mp3"
  cover=$(try "$name.mp3")
  rows=$((rows + 1))
  [ "${alone%% *}" = exact ] && exact=$((exact + 1))
  [ "${cover%% *}" = exact ] && exactCount=$((exactCount + 1))
  [ "$alone" = "differs quiet" ] && silent=$((silent + 1))
  [ "$cover" = "differs quiet" ] && silent=$((silent + 1))
  printf '%-24s %8d %7d  %-15s %s\n' "$name" "$(stat -c %s "$name.jpg")" "$g" "$alone" "$cover"
done
echo "exact: $exact of $rows alone, $exactCount of $rows as MP3 covers (count given); copies that differ without a note: $silent"
