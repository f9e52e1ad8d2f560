#!/usr/bin/env bash
# Makes the MP3 restoration's fuzz corpus (fuzz/mp3_corpus) from Debian's
# encoders and taggers: short encodes of noise by lame and twolame (CBR,
# VBR, CRC, free format, layer II, a 0x0D header byte), tags by eyeD3,
# id3v2, mid3v2, kid3-cli and ffmpeg (v2.3 and v2.4, lyrics, PNG and JPEG
# covers), and tag shapes no tagger writes, built by a short Python script:
# whole-tag unsynchronisation (v2.2, v2.3 with an extended header), frames
# unsynchronised on their own with a data length (v2.4), compressed
# frames (v2.3, and v2.4 unsynchronised with a data length), chapters
# holding frames of their own, and APEv2 tags
# with only a footer between joined streams and before an ID3v1 tag. Each
# file is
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
cp cbr.mp3 mid3v2.mp3
mid3v2 -t "$(printf 'one\r\ntwo')" --USLT "$(cat lyrics.txt)" -p c.jpg:d:3:image/jpeg \
  --TXXX "$(printf 'k:v\nw')" mid3v2.mp3
cp crc.mp3 kid3.mp3
kid3-cli -c "set title '$(printf 'one\r\ntwo')'" -c "set picture:'c.png' ''" kid3.mp3
ffmpeg -v error -y -i cbr.mp3 -i c.png -map 0 -map 1 -c copy -id3v2_version 3 \
  -metadata title="$(printf 'a\r\nb')" -metadata lyrics="$(printf 'l\r\nm\nn')" \
  -disposition:v attached_pic ffmpeg.mp3
/usr/bin/python3 - cbr.mp3 c.png <<'PY'
import sys
audio = open(sys.argv[1], 'rb').read()
png = open(sys.argv[2], 'rb').read()

def syncsafe(v):
    return bytes([(v >> 21) & 0x7F, (v >> 14) & 0x7F, (v >> 7) & 0x7F, v & 0x7F])

def unsync(b):
    out = bytearray()
    for i, c in enumerate(b):
        out.append(c)
        if c == 0xFF and (i + 1 == len(b) or b[i + 1] >= 0xE0 or b[i + 1] == 0):
            out.append(0)
    return bytes(out)

def frame(major, fid, body, flags=0):
    if major == 2:
        return fid + len(body).to_bytes(3, 'big') + body
    size = len(body).to_bytes(4, 'big') if major == 3 else syncsafe(len(body))
    return fid + size + flags.to_bytes(2, 'big') + body

def tag(major, flags, rest):
    return b'ID3' + bytes([major, 0, flags]) + syncsafe(len(rest)) + rest

pic3 = b'\0image/png\0\x03\0' + png
lyrics = b'\0eng\0l1\r\nl2\r\n\xff\xe1'
v23 = frame(3, b'TIT2', b'\0one\r\ntwo\xff') + frame(3, b'USLT', lyrics) + frame(3, b'APIC', pic3)
ext = (10).to_bytes(4, 'big') + b'\x80\0' + (16).to_bytes(4, 'big') + b'\xff\xee\n\x11'
open('unsync23.mp3', 'wb').write(tag(3, 0xC0, unsync(ext + v23 + bytes(16))) + audio)
v22 = frame(2, b'TT2', b'\0x\r\ny\xff\xff') + frame(2, b'PIC', b'\0PNG\x03\0' + png)
open('unsync22.mp3', 'wb').write(tag(2, 0x80, unsync(v22 + bytes(8))) + audio)
apic = b'\x07' + syncsafe(len(pic3)) + unsync(pic3)
v24 = frame(4, b'TIT2', unsync(b'\0a\xff\r\nb'), 0x0002) + frame(4, b'APIC', apic, 0x0043)
open('frames24.mp3', 'wb').write(tag(4, 0, v24 + bytes(12)) + audio)

import zlib
text = b'x\ny\r\nz\xff\xe0\n' * 4
stored = zlib.compress(text, 0)
packed = zlib.compress(text + bytes(range(256)), 9)
comp = frame(3, b'TXXX', len(text).to_bytes(4, 'big') + stored, 0x0080) \
    + frame(3, b'USLT', (len(text) + 256).to_bytes(4, 'big') + packed, 0x0080)
open('compressed23.mp3', 'wb').write(tag(3, 0, comp + bytes(4)) + audio)
comp4 = frame(4, b'TXXX', syncsafe(len(text)) + unsync(stored), 0x000B)
open('compressed24.mp3', 'wb').write(tag(4, 0, comp4 + bytes(4)) + audio)

toc = b'toc\0\x03\x02c1\0c2\0' + frame(3, b'TIT2', b'\0con\r\ntents')
chap = b'c1\0' + (10).to_bytes(4, 'big') + (0x0a0a).to_bytes(4, 'big') + b'\xff' * 8 \
    + frame(3, b'TIT2', b'\0one\r\ntwo') + frame(3, b'TIT3', b'\0a\nb')
open('chapters.mp3', 'wb').write(tag(3, 0, frame(3, b'CTOC', toc) + frame(3, b'CHAP', chap) + bytes(8)) + audio)

def ape_footer_only(items):
    body = b''.join(len(v).to_bytes(4, 'little') + bytes(4) + k + b'\0' + v for k, v in items)
    return body + b'APETAGEX' + (2000).to_bytes(4, 'little') + (len(body) + 32).to_bytes(4, 'little') \
        + len(items).to_bytes(4, 'little') + bytes(12)

id3v1 = b'TAG' + bytes(125)
open('ape_footer.mp3', 'wb').write(
    audio + ape_footer_only([(b'Title', b'one\r\ntwo'), (b'Lyrics', b'a\nb')]) + audio
    + ape_footer_only([(b'Artist', b'x\r\n\r\ny')]) + id3v1)
PY
for f in *.mp3 *.mp2; do
  for mode in 0 1 2; do
    { printf "\\x0$mode"; cat "$f"; } > "$out/${f%.*}-$mode"
  done
done
