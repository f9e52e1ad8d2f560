#!/usr/bin/env bash
# Times the frame checks of MPEG audio and measures how many frames with a
# byte put in or taken out at an LF they reject, on encodings made here by
# twolame, lame and ffmpeg (mp2, libmp3lame, libshine) from sox noise.
#
#   bash bench/audio_check.sh            (the check as the restorer calls it)
#   BENCH_EXACT=1 bash bench/audio_check.sh   (layer III: the exact check)
#
# Environment: QUELVARA_AUDIO_BENCH, the benchmark binary (default: the one
# in build/, made by `cmake --build --preset default`).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench=${QUELVARA_AUDIO_BENCH:-$root/build/bench/quelvara_audio_check_bench}
[ -x "$bench" ] || { echo "bench: build it first (cmake --build --preset default)" >&2; exit 2; }
for tool in sox twolame lame ffmpeg; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/setup.sh)" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/quelvara-audio-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

noise() { sox -R -n -r "$1" -c "$2" "$3" synth 8 pinknoise brownnoise tremolo 3 60; }
noise 44100 2 s44.wav; noise 48000 2 s48.wav; noise 32000 2 s32.wav
noise 22050 2 s22.wav; noise 24000 2 s24.wav; noise 16000 1 m16.wav
noise 11025 2 s11.wav; noise 8000 1 m8.wav; noise 44100 1 m44.wav

tl() { twolame --quiet "$@"; }
tl -b 192 s44.wav l2_192_s44.mp2
tl -b 192 -p s44.wav l2_192_s44_crc.mp2
tl -b 384 -m s s48.wav l2_384_s48.mp2
tl -b 96 -m j s48.wav l2_96_j48.mp2
tl -b 128 -m j -p s32.wav l2_128_j32_crc.mp2
tl -b 160 -m d s44.wav l2_160_d44.mp2
tl -b 32 -m m -p m44.wav l2_32_m44_crc.mp2
tl -b 64 -m m m44.wav l2_64_m44.mp2
tl -b 64 s22.wav l2_64_s22_lsf.mp2
tl -b 160 -m j s24.wav l2_160_j24_lsf.mp2
tl -b 32 -m m -p m16.wav l2_32_m16_lsf_crc.mp2
ff() { ffmpeg -loglevel error -i "$1" -c:a "$2" -b:a "$3" "$4"; }
ff s44.wav mp2 224k ff_mp2_224.mp2
ff m16.wav mp2 48k ff_mp2_48_lsf.mp2

lm() { lame --quiet "$@"; }
lm -b 128 s44.wav l3_cbr128.mp3
lm -b 320 -p s44.wav l3_cbr320_crc.mp3
lm -V 2 s44.wav l3_vbr2.mp3
lm -V 6 -m m m44.wav l3_vbr6_mono.mp3
lm --abr 160 s48.wav l3_abr160.mp3
lm -b 128 --nores s44.wav l3_nores.mp3
lm -b 64 -m j s32.wav l3_64_j32.mp3
lm -b 160 -m f s44.wav l3_forcedms.mp3
lm -b 64 -m s s22.wav l3_mpeg2_64.mp3
lm -b 32 -m m m16.wav l3_mpeg2_m16.mp3
lm -V 4 s24.wav l3_mpeg2_vbr.mp3
lm -b 32 s11.wav l3_mpeg25_32.mp3
lm -b 8 -m m m8.wav l3_mpeg25_m8.mp3
ff s44.wav libmp3lame 192k ff_lame_192.mp3
encoders=$(ffmpeg -hide_banner -encoders 2>/dev/null)
if grep -qw libshine <<<"$encoders"; then
  ff s44.wav libshine 128k ff_shine_128.mp3
  ff s22.wav libshine 64k ff_shine_22.mp3
fi
"$bench" ./*.mp2 ./*.mp3
