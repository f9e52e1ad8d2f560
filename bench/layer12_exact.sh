#!/usr/bin/env bash
# How exactly the automatic repair restores MPEG layer I and II files that a
# conversion damaged by putting a CR before every LF that had none (as
# unix2dos does, which leaves an existing CR LF alone; done here by perl, as
# unix2dos takes a layer I file's FF FE for a UTF-16 byte order mark). Encodes the files here (twolame in
# several modes and bitrates, ffmpeg's mp2 encoder, and layer I from the
# writer in quelvara_layer1_writer), damages them, repairs each with every
# tool given and prints, per file and tool, whether the copy is the original
# byte for byte (or how many bytes differ) and how many frames were guessed.
#
#   bash bench/layer12_exact.sh [TOOL...]
#
# TOOL defaults to build/cli/quelvara-repair; give an older build's tool
# first to compare before and after in one run. SECONDS_OF_AUDIO (default
# 30) sets the length of each file. At the end, the frame check's count of
# real frames refused over the same files (quelvara_audio_check_bench).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tools=("$@")
[ ${#tools[@]} -gt 0 ] || tools=("$root/build/cli/quelvara-repair")
writer=${QUELVARA_LAYER1_WRITER:-$root/build/bench/quelvara_layer1_writer}
checker=${QUELVARA_AUDIO_BENCH:-$root/build/bench/quelvara_audio_check_bench}
for i in "${!tools[@]}"; do tools[$i]=$(realpath "${tools[$i]}"); done
for t in "${tools[@]}" "$writer" "$checker"; do
  [ -x "$t" ] || { echo "bench: $t is missing (cmake --build --preset default)" >&2; exit 2; }
done
for tool in sox twolame ffmpeg perl cmp; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/setup.sh)" >&2; exit 2; }
done
seconds=${SECONDS_OF_AUDIO:-30}
work=$(mktemp -d "${TMPDIR:-/tmp}/quelvara-layer12.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

noise() { sox -R -n -b 16 -r "$1" -c "$2" "$3" synth "$seconds" "$4" tremolo 3 60 vol 0.6; }
noise 44100 2 s44.wav pinknoise; noise 48000 2 s48.wav whitenoise; noise 32000 2 s32.wav brownnoise
noise 44100 1 m44.wav pinknoise; noise 22050 2 s22.wav pinknoise; noise 24000 1 m24.wav whitenoise
noise 16000 2 s16.wav pinknoise

tl() { local out=$1; shift; twolame --quiet "$@" "$out"; }
tl l2_192_s44.mp2 -b 192 s44.wav
tl l2_192_s44_crc.mp2 -b 192 -p s44.wav
tl l2_384_s48.mp2 -b 384 -m s s48.wav
tl l2_256_j48_crc.mp2 -b 256 -m j -p s48.wav
tl l2_96_j32.mp2 -b 96 -m j s32.wav
tl l2_160_d44.mp2 -b 160 -m d s44.wav
tl l2_64_m44.mp2 -b 64 -m m m44.wav
tl l2_32_m44_crc.mp2 -b 32 -m m -p m44.wav
tl l2_vbr_s44.mp2 -v -V 5 s44.wav
tl l2_pad_s44.mp2 -b 128 -d s44.wav
tl l2_energy_s44.mp2 -b 192 -E s44.wav
tl l2_emph_s44.mp2 -b 224 -e 5 s44.wav
tl l2_64_s22_lsf.mp2 -b 64 s22.wav
tl l2_96_m24_lsf_crc.mp2 -b 96 -m m -p m24.wav
tl l2_free_s44.mp2 --freeformat -b 200 s44.wav
ff() { ffmpeg -loglevel error -i "$1" -c:a mp2 -b:a "$2" "$3"; }
ff s44.wav 224k ff_mp2_224_s44.mp2
ff s48.wav 128k ff_mp2_128_s48.mp2
ff m44.wav 64k ff_mp2_64_m44.mp2
ff s16.wav 64k ff_mp2_64_s16_lsf.mp2
l1() { local out=$1; shift; "$writer" "$@" "$out"; }
l1 l1_384_s44.mp1 -b 384 s44.wav
l1 l1_192_j48_crc.mp1 -b 192 -m j -p s48.wav
l1 l1_128_m32.mp1 -b 128 -m m s32.wav
l1 l1_96_s22_lsf.mp1 -b 96 s22.wav
l1 l1_448_e_s44.mp1 -b 448 -e 1 s44.wav

printf '%-24s %8s' file frames
for i in "${!tools[@]}"; do printf ' | %-28s' "tool $((i + 1)): exact / guessed"; done
printf '\n'
for f in ./*.mp2 ./*.mp1; do
  name=$(basename "$f")
  perl -0777 -pe 's/(?<!\r)\n/\r\n/g' <"$f" >"d_$name"
  columns="" frames=0
  for i in "${!tools[@]}"; do
    json=$("${tools[$i]}" --check --json "d_$name" || true)
    counted=$(sed -n 's/.*"frames":\([0-9]*\).*/\1/p' <<<"$json")
    guessed=$(sed -n 's/.*"frames_guessed":\([0-9]*\).*/\1/p' <<<"$json")
    [ "${counted:-0}" -gt "$frames" ] && frames=$counted
    "${tools[$i]}" -q -o "r_$name" "d_$name" >/dev/null 2>&1 || true
    if cmp -s "$f" "r_$name"; then verdict=exact
    elif [ ! -f "r_$name" ] || [ "$(stat -c %s "$f")" != "$(stat -c %s "r_$name")" ]; then
      verdict="size differs"
    else verdict="$({ cmp -l "$f" "r_$name" || true; } | wc -l) bytes differ"
    fi
    columns+=$(printf ' | %-16s %11s' "$verdict" "${guessed:-0} guessed")
    rm -f "r_$name"
  done
  printf '%-24s %8s%s\n' "$name" "$frames" "$columns"
done
echo
echo "Real frames through the layer I/II check (quelvara_audio_check_bench):"
"$checker" ./l2_*.mp2 ./ff_*.mp2 ./l1_*.mp1
