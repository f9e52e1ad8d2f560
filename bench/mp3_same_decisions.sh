#!/usr/bin/env bash
# Shows that a change to the speed of the MP3 repair changed no decision:
# two builds of the tool (BASE, the tool before the change, and NEW) repair
# the same MP3 inputs, by default and with --mp3, and check them with
# --check --json; every copy, every exit status and every report must be
# byte for byte the same.
#
#   BASE=/path/to/old/quelvara-repair bash bench/mp3_same_decisions.sh
#
# The inputs: the MP3 fuzz corpora (the mode byte taken off), encodes by
# lame (CBR, VBR, ABR, CRC, MPEG-2, with and without the LAME tag, with PNG
# and JPEG covers by eyeD3, two streams joined) and twolame (layer II), of
# a few seconds and of 12 to 20, and the start-up benchmark's minute of
# white noise; each as it stands, with a CR put before every bare
# LF (as unix2dos does: CR LF left alone) and with a CR put before every LF
# (CR LF doubled).
#
# Environment: BASE (required), NEW (default: build/cli/quelvara-repair),
# KEEP=DIR to keep the inputs and outputs in DIR.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
base=$(realpath "${BASE:?BASE must name the tool to compare against}")
new=$(realpath "${NEW:-$root/build/cli/quelvara-repair}")
for tool in sox lame twolame eyeD3 convert python3 cmp; do
  command -v "$tool" >/dev/null || { echo "compare: $tool is missing (bash scripts/setup.sh)" >&2; exit 2; }
done
if [ -n "${KEEP:-}" ]; then
  work=$KEEP
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/clean" "$work/in" "$work/a" "$work/b"
cd "$work/clean"

# The corpora store each file behind the fuzz target's mode byte.
for corpus in mp3_corpus mp3_structure_corpus audio_check_corpus; do
  for f in "$root/fuzz/$corpus"/*; do
    [ -f "$f" ] || continue
    tail -c +2 "$f" > "corpus-$corpus-$(basename "$f").mp3"
  done
done

sox -R -n -r 44100 -c 2 w44.wav synth 60 whitenoise vol 0.3
sox -R -n -r 44100 -c 2 p44.wav synth 8 pinknoise vol 0.5
sox -R -n -r 48000 -c 2 b48.wav synth 6 brownnoise vol 0.8
sox -R -n -r 44100 -c 1 m44.wav synth 6 whitenoise vol 0.5
sox -R -n -r 24000 -c 2 p24.wav synth 6 pinknoise vol 0.5
sox -R -n -r 16000 -c 1 m16.wav synth 5 whitenoise vol 0.3
sox -R -n -r 8000 -c 1 m8.wav synth 5 whitenoise vol 0.5
sox -R -n -r 11025 -c 2 w11.wav synth 5 whitenoise vol 0.3
sox -R -n -r 44100 -c 2 tone.wav synth 8 sine 220-3000 vol 0.6
sox -R -n -r 32000 -c 2 w32.wav synth 5 whitenoise vol 0.5
lame --quiet -b 128 w44.wav minute128.mp3
lame --quiet -b 320 p44.wav cbr320.mp3
lame --quiet -b 320 -t p44.wav cbr320_untagged.mp3
lame --quiet -V 2 p44.wav vbr2.mp3
lame --quiet -V 2 -t p44.wav vbr2_untagged.mp3
lame --quiet -V 0 p24.wav vbr0_24k.mp3
lame --quiet --abr 160 b48.wav abr160.mp3
lame --quiet -b 128 m44.wav mono128.mp3
lame --quiet -b 128 -t m44.wav mono128_untagged.mp3
lame --quiet -b 192 -p p44.wav crc192.mp3
lame --quiet -b 128 -p m16.wav crc128_16k.mp3
lame --quiet -b 128 -p -t m16.wav crc128_16k_untagged.mp3
lame --quiet -b 64 m8.wav cbr64_8k.mp3
lame --quiet -b 64 -t m8.wav cbr64_8k_untagged.mp3
lame --quiet -b 128 w11.wav cbr128_11k.mp3
lame --quiet -b 160 -m j tone.wav tone_joint.mp3
lame --quiet -V 4 -t tone.wav tone_vbr_untagged.mp3
twolame --quiet -p -b 384 -m s p44.wav l2_crc_stereo.mp2
twolame --quiet -p -b 256 -m j b48.wav l2_crc_joint.mp2
twolame --quiet -b 192 -m j p44.wav l2_joint.mp2
twolame --quiet -p -b 64 -m m w32.wav l2_crc_mono.mp2
convert -size 64x64 plasma:fractal -seed 7 cover.png
convert -size 64x64 plasma:fractal -seed 9 cover.jpg
cp vbr2.mp3 covered_png.mp3
eyeD3 --quiet --to-v2.3 --title "$(printf 'one\r\ntwo')" --add-image cover.png:FRONT_COVER \
  covered_png.mp3 >/dev/null
cp crc192.mp3 covered_jpg.mp3
eyeD3 --quiet --to-v2.4 --artist "$(printf 'art\nist')" --add-image cover.jpg:FRONT_COVER \
  covered_jpg.mp3 >/dev/null
cp cbr320_untagged.mp3 covered_v1.mp3
eyeD3 --quiet --to-v1.1 --title "lf\ntitle" covered_v1.mp3 >/dev/null 2>&1 || true
# Longer encodes, where frames are left open and the sound ranking and the
# music CRC's joint choice have work: noise of three colours, a sweep,
# MPEG-2, layer II without CRC, and two streams joined.
sox -R -n -r 44100 -c 2 p20.wav synth 20 pinknoise vol 0.5
sox -R -n -r 44100 -c 2 w20.wav synth 20 whitenoise vol 0.4
sox -R -n -r 44100 -c 1 b20.wav synth 20 brownnoise vol 0.8
sox -R -n -r 44100 -c 2 sweep.wav synth 15 square 110-1760 vol 0.3 tremolo 3 80
sox -R -n -r 22050 -c 2 p22.wav synth 20 pinknoise vol 0.5
sox -R -n -r 48000 -c 2 w48.wav synth 12 whitenoise vol 0.5
lame --quiet -b 128 p20.wav long_pink128.mp3
lame --quiet -b 192 -t w20.wav long_white192_untagged.mp3
lame --quiet -V 4 p20.wav long_vbr4.mp3
lame --quiet -V 4 -t w20.wav long_vbr4_untagged.mp3
lame --quiet -b 96 b20.wav long_brown_mono96.mp3
lame --quiet -b 256 -m j sweep.wav long_sweep256.mp3
lame --quiet -b 320 -t sweep.wav long_sweep320_untagged.mp3
lame --quiet -b 64 p22.wav long_mpeg2_64.mp3
lame --quiet -b 128 -p w20.wav long_crc128.mp3
twolame --quiet -b 256 -m s w48.wav long_l2_256.mp2
twolame --quiet -b 384 -m s p20.wav long_l2_384.mp2
cat long_pink128.mp3 long_vbr4.mp3 > long_joined.mp3
rm -f ./*.wav cover.png cover.jpg

# Each clean file as it stands, left-alone damage and doubled damage.
for f in *; do
  cp "$f" "$work/in/$f"
  python3 - "$f" "$work/in/dos-$f" "$work/in/doubled-$f" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
# As unix2dos does: a CR before each LF that has none.
open(sys.argv[2], "wb").write(re.sub(rb"(?<!\r)\n", b"\r\n", data))
open(sys.argv[3], "wb").write(data.replace(b"\n", b"\r\n"))
PY
done

compared=0
differ=0
# Runs one mode of both tools on `input`; any difference is reported.
compare() {
  local input=$1
  shift
  local name
  name=$(basename "$input")
  local sa=0 sb=0
  "$base" "$@" "$input" > "$work/a/stdout" 2> "$work/a/stderr" || sa=$?
  "$new" "$@" "$input" > "$work/b/stdout" 2> "$work/b/stderr" || sb=$?
  local same=1
  [ "$sa" = "$sb" ] || same=0
  cmp -s "$work/a/stdout" "$work/b/stdout" || same=0
  cmp -s "$work/a/stderr" "$work/b/stderr" || same=0
  compared=$((compared + 1))
  if [ "$same" = 0 ]; then
    differ=$((differ + 1))
    echo "DIFFERENT: $name ($*)"
  fi
}

inputs=0
for input in "$work"/in/*; do
  inputs=$((inputs + 1))
  compare "$input" --check --json
  # The copies are written into each tool's own folder by name.
  rm -f "$work/a/out" "$work/b/out"
  sa=0 sb=0
  "$base" -q -o "$work/a/out" "$input" > "$work/a/stdout" 2> "$work/a/stderr" || sa=$?
  "$new" -q -o "$work/b/out" "$input" > "$work/b/stdout" 2> "$work/b/stderr" || sb=$?
  compared=$((compared + 1))
  if [ "$sa" != "$sb" ] || ! cmp -s "$work/a/out" "$work/b/out" ||
     ! cmp -s "$work/a/stderr" "$work/b/stderr"; then
    differ=$((differ + 1))
    echo "DIFFERENT: $(basename "$input") (default repair)"
  fi
  rm -f "$work/a/out" "$work/b/out"
  sa=0 sb=0
  "$base" --mp3 -q -o "$work/a/out" "$input" > "$work/a/stdout" 2> "$work/a/stderr" || sa=$?
  "$new" --mp3 -q -o "$work/b/out" "$input" > "$work/b/stdout" 2> "$work/b/stderr" || sb=$?
  compared=$((compared + 1))
  if [ "$sa" != "$sb" ] || ! cmp -s "$work/a/out" "$work/b/out" ||
     ! cmp -s "$work/a/stderr" "$work/b/stderr"; then
    differ=$((differ + 1))
    echo "DIFFERENT: $(basename "$input") (--mp3)"
  fi
done
# How many of them leave frames open (guessed): those the sound ranking
# and the music CRC weigh.
open=0
for input in "$work"/in/*; do
  report=$("$new" --check --json "$input" 2>/dev/null || true)
  if [[ $report =~ \"audio_frames\":\{\"count\":[0-9]+,\"certain\":[0-9]+,\"guessed\":[1-9] ]]; then
    open=$((open + 1))
  fi
done
echo "inputs: $inputs ($open with guessed frames); runs compared: $compared; different: $differ"
[ "$differ" = 0 ]
