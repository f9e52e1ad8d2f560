#!/usr/bin/env bash
# How exactly the automatic repair gives back MP3 and MP2 files damaged by a
# conversion that put a CR before every LF that had none (existing CR LF
# left alone), over a set of encodings made here: lame in its main modes,
# ffmpeg's libmp3lame, libshine and mp2, twolame with and without CRC, some
# with ID3v2 tags holding lyrics and a cover. For every tool given, per file:
# whether the copy is the original byte for byte, how many audio frames
# came back exact, and the frames the tool reported as guessed; then the
# totals (files exact, frames exact, guesses right = guessed frames that came
# back exact; a frame counted certain that is wrong is shown apart).
#
#   bash bench/mp3_exact.sh [TOOL...]
#
# TOOL defaults to build/cli/quelvara-repair; give an older build's tool
# too to compare in one run. SECONDS_OF_AUDIO (default 30) sets the length.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tools=("$@")
[ ${#tools[@]} -gt 0 ] || tools=("$root/build/cli/quelvara-repair")
for i in "${!tools[@]}"; do tools[$i]=$(realpath "${tools[$i]}"); done
for t in "${tools[@]}"; do
  [ -x "$t" ] || { echo "bench: $t is missing (cmake --build --preset default)" >&2; exit 2; }
done
for tool in sox lame twolame ffmpeg eyeD3 perl python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/setup.sh)" >&2; exit 2; }
done
seconds=${SECONDS_OF_AUDIO:-30}
work=$(mktemp -d "${TMPDIR:-/tmp}/quelvara-mp3exact.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Two kinds of sound: a tune of plucked notes over a chord, and pink noise.
sox -R -n -r 44100 -c 2 tune.wav synth "$seconds" pluck C3 pluck E3 pluck G4 \
  tremolo 2 40 chorus 0.6 0.9 50 0.4 0.25 2 -t vol 0.7
sox -R -n -r 44100 -c 2 noise.wav synth "$seconds" pinknoise tremolo 3 60 vol 0.5
sox -R -n -r 44100 -c 1 voice.wav synth "$seconds" brownnoise tremolo 5 90 vol 0.6

lame --quiet -b 128 tune.wav lame_cbr128.mp3
lame --quiet -b 320 noise.wav lame_cbr320.mp3
lame --quiet -V 2 tune.wav lame_vbr2.mp3
lame --quiet -V 6 noise.wav lame_vbr6.mp3
lame --quiet --abr 160 tune.wav lame_abr160.mp3
lame --quiet -p -b 192 noise.wav lame_crc192.mp3
lame --quiet -t -b 160 tune.wav lame_notag160.mp3
lame --quiet --nores -b 128 noise.wav lame_nores128.mp3
lame --quiet -m m -b 64 voice.wav lame_mono64.mp3
lame --quiet --resample 22.05 -b 64 tune.wav lame_mpeg2.mp3
lame --quiet --resample 11.025 -b 32 noise.wav lame_mpeg25.mp3
ffmpeg -loglevel error -i tune.wav -c:a libmp3lame -b:a 192k ff_lame192.mp3
if ffmpeg -hide_banner -encoders 2>/dev/null | grep libshine >/dev/null; then
  ffmpeg -loglevel error -i noise.wav -c:a libshine -b:a 128k ff_shine128.mp3
fi
ffmpeg -loglevel error -i tune.wav -c:a mp2 -b:a 192k ff_mp2_192.mp2
twolame --quiet -b 192 tune.wav twolame192.mp2
twolame --quiet -p -b 256 noise.wav twolame_crc256.mp2

# Tags with lyrics (CR LF and lone LF) and a cover.
sox -n -r 8000 -c 1 cover.wav synth 0.05 sine 440 2>/dev/null || true
python3 - <<'PY'
import struct, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
rows = b"".join(b"\x00" + bytes(((x * 7 + y * 13) ^ 10) & 255 for x in range(48 * 3)) for y in range(48))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 48, 48, 8, 2, 0, 0, 0)) \
    + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
open("cover.png", "wb").write(png)
open("lyrics.txt", "w", newline="").write("first line\r\nsecond\nthird\r\n\nlast\n")
PY
for f in lame_cbr128.mp3 lame_vbr2.mp3 ff_lame192.mp3; do
  cp "$f" "tagged_$f"
  eyeD3 --quiet --to-v2.3 -t "Títol" -a "Artista" --add-lyrics "lyrics.txt" \
    --add-image "cover.png:FRONT_COVER" "tagged_$f" >/dev/null 2>&1
done

files=(*.mp3 *.mp2)
for f in "${files[@]}"; do
  perl -0777 -pe 's/(?<!\r)\n/\r\n/g' "$f" > "damaged_$f"
done

# Frame offsets of an original: skip an ID3v2 tag, then follow the headers.
cat > frames.py <<'PY'
import sys
BITRATES = {
    (1, 1): [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
    (1, 2): [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
    (1, 3): [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    (2, 1): [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
    (2, 2): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
}
BITRATES[(2, 3)] = BITRATES[(2, 2)]
RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}
def frames(b):
    at = 0
    if b[:3] == b"ID3":
        at = 10 + ((b[6] << 21) | (b[7] << 14) | (b[8] << 7) | b[9])
    out = []
    while at + 4 <= len(b) and b[at] == 0xFF and (b[at + 1] & 0xE0) == 0xE0:
        v = (b[at + 1] >> 3) & 3
        layer = 4 - ((b[at + 1] >> 1) & 3)
        bi, ri, pad = b[at + 2] >> 4, (b[at + 2] >> 2) & 3, (b[at + 2] >> 1) & 1
        if v == 1 or layer == 4 or bi in (0, 15) or ri == 3:
            break
        rate = RATES[v][ri]
        kbps = BITRATES[(1 if v == 3 else 2, layer)][bi]
        if layer == 1:
            n = (12 * kbps * 1000 // rate + pad) * 4
        elif layer == 3 and v != 3:
            n = 72 * kbps * 1000 // rate + pad
        else:
            n = 144 * kbps * 1000 // rate + pad
        out.append((at, n))
        at += n
    return out
orig = open(sys.argv[1], "rb").read()
copy = open(sys.argv[2], "rb").read()
fr = frames(orig)
exact = sum(1 for at, n in fr if copy[at:at + n] == orig[at:at + n])
print(len(fr), exact)
PY

printf '%-28s %6s' file frames
for i in "${!tools[@]}"; do printf ' | tool %d: %-26s' $((i + 1)) "copy / exact frames / guessed"; done
echo
declare -a filesExact framesExact framesAll guessedAll certainWrong
for i in "${!tools[@]}"; do filesExact[$i]=0; framesExact[$i]=0; framesAll[$i]=0; guessedAll[$i]=0; certainWrong[$i]=0; done
for f in "${files[@]}"; do
  line=""
  total=0
  for i in "${!tools[@]}"; do
    rm -f "damaged_${f%.*}-fix.mp3"
    err=$("${tools[$i]}" "damaged_$f" 2>&1 >/dev/null || true)
    out="damaged_${f%.*}-fix.mp3"
    [ -f "$out" ] || out="damaged_$f-fix.mp3"
    guessed=$(printf '%s' "$err" | perl -ne 'print $1 if /(\d+) endevinad/' | head -c 12)
    guessed=${guessed:-0}
    read -r total exact < <(python3 frames.py "$f" "$out")
    if cmp -s "$f" "$out"; then
      state="exact"; filesExact[$i]=$((filesExact[$i] + 1))
    else
      state="$( (cmp -l "$f" "$out" 2>/dev/null || true) | wc -l) B differ"
    fi
    wrong=$((total - exact))
    framesExact[$i]=$((framesExact[$i] + exact)); framesAll[$i]=$((framesAll[$i] + total))
    guessedAll[$i]=$((guessedAll[$i] + guessed))
    [ "$wrong" -le "$guessed" ] || certainWrong[$i]=$((certainWrong[$i] + wrong - guessed))
    line+=$(printf ' | %-14s %5d %4d      ' "$state" "$exact" "$guessed")
  done
  printf '%-28s %6d%s\n' "$f" "$total" "$line"
done
echo
for i in "${!tools[@]}"; do
  wrong=$((framesAll[$i] - framesExact[$i]))
  printf 'tool %d (%s): files exact %d/%d, frames exact %d/%d, guesses right %d/%d, wrong frames beyond the guessed: %d\n' \
    $((i + 1)) "${tools[$i]}" "${filesExact[$i]}" "${#files[@]}" "${framesExact[$i]}" "${framesAll[$i]}" \
    $((guessedAll[$i] - wrong + certainWrong[$i])) "${guessedAll[$i]}" "${certainWrong[$i]}"
done
