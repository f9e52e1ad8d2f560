#!/usr/bin/env bash
# Makes the MP3 restoration's fuzz corpus (fuzz/mp3_corpus) from Debian's
# encoders and taggers: short encodes of noise by lame and twolame (CBR,
# VBR, CRC, free format, layer II, a 0x0D header byte) and tags by eyeD3
# and id3v2 (v2.3 and v2.4, lyrics, PNG and JPEG covers). Each file is
# stored behind the target's mode byte: 0 as it stands, 1 damaged by the
# target with a CR before every bare LF, 2 with a CR before every LF.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$here/mp3_corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
cd "$work"
sox -R -n -r 8000 -c 1 m8.wav synth 0.4 whitenoise vol 0.5
sox -R -n -r 22050 -c 2 s22.wav synth 0.15 pinknoise vol 0.5
sox -R -n -r 32000 -c 1 m32.wav synth 0.2 whitenoise vol 0.5
convert -size 8x8 plasma:fractal -seed 3 c.png
convert -size 8x8 plasma:fractal -seed 5 c.jpg
printf 'first line\r\nsecond\nthird\r\n' > lyrics.txt
lame --quiet -b 32 m8.wav cbr.mp3
lame --quiet -b 32 -p -t m8.wav crc.mp3
lame --quiet -V 5 s22.wav vbr.mp3
lame --quiet --freeformat -b 64 -t m8.wav free.mp3
lame --quiet -b 64 -m s -c -e 5 -p -t s22.wav cr_header.mp3
twolame --quiet -b 64 -m m m32.wav l2.mp2
twolame --quiet -p -b 64 -m m m32.wav l2crc.mp2
twolame --quiet --freeformat -b 72 -m m m32.wav l2free.mp2
cp cbr.mp3 v23.mp3
eyeD3 --quiet --to-v2.3 --title "$(printf 'one\r\ntwo')" --add-lyrics lyrics.txt \
  --add-image c.png:FRONT_COVER v23.mp3 >/dev/null
cp crc.mp3 v24.mp3
eyeD3 --quiet --to-v2.4 --encoding utf8 --artist "$(printf 'art\r\nist')" \
  --add-image c.jpg:FRONT_COVER v24.mp3 >/dev/null
cp vbr.mp3 id3v2tool.mp3
id3v2 --song "$(printf 'a\r\nb')" --comment "$(printf 'x\r\ny\nz')" id3v2tool.mp3 >/dev/null
for f in *.mp3 *.mp2; do
  for mode in 0 1 2; do
    { printf "\\x0$mode"; cat "$f"; } > "$out/${f%.*}-$mode"
  done
done
