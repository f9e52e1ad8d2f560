#!/usr/bin/env bash
# How often the ranking by decoded sound puts the original's placement of
# genuine CRs first. Signals made by sox (pink noise, a square sweep, steady
# tones, a chord with tremolo and fades, a plucked melody over soft noise,
# bursts with silence gaps, percussive clicks, a tone in noise, a song of
# melody, chord and beat; 10 to 30 seconds) are encoded by lame (CBR 64 to 320, VBR -V0 to -V5, ABR, mono,
# CRC, without the LAME tag, --nores, MPEG 2 and 2.5 by resampling),
# twolame (with and without CRC, mono, MPEG 2) and, where ffmpeg has them,
# its mp2, libmp3lame and libshine encoders. Each file is damaged by a CR
# put before every LF that has none and restored without the ranking and
# with each score (build/bench/quelvara_audio_rank_bench).
#
#   bash bench/audio_rank.sh
#
# QUELVARA_RANK_FRESH=1 draws new noise on every run (other bytes, so other
# frames left open) to check a score on material it was not tuned on.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench=${QUELVARA_RANK_BENCH:-$root/build/bench/quelvara_audio_rank_bench}
for tool in sox lame twolame python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/setup.sh)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
repeat=-R
[[ ${QUELVARA_RANK_FRESH:-0} == 1 ]] && repeat=

# The signals, 44.1 kHz stereo.
s() { sox $repeat -n -r 44100 -c 2 "$@"; }
s noise.wav synth 30 pinknoise vol 0.5
s sweep.wav synth 30 square 110-1760 vol 0.3 tremolo 3 80
s tones.wav synth 30 sine 300 sine 2000 tremolo 6 60
sox $repeat -n -r 44100 -c 4 chord4.wav synth 20 sine 220 sine 277 sine 330 sine 440
sox chord4.wav chord.wav remix 1,2,3 2,3,4 tremolo 2 40 fade 1 20 2 vol 0.8
notes=()
for p in 0 2 4 5 7 9 11 12; do
  sox $repeat -n -r 44100 -c 2 "note$p.wav" synth 0.35 pluck "%$((p - 12))" vol 0.9
done
for p in 0 4 7 12 9 5 2 7 0 11 4 9 5 12 2 7 4 0 9 5 11 7 2 12 4 0 7 9 5 2 11 12 0 4 7 9 \
         5 2 12 7 4 0 11 9 5 7 2 4 0 12 9 7 5 4 2 0 11 12 7 4 9 5 0 2 7 12 4 9 11 0; do
  notes+=("note$p.wav")
done
sox "${notes[@]}" melody.wav
s soft.wav synth 25 brownnoise vol 0.05
sox -m melody.wav soft.wav pluck.wav trim 0 24
s burst.wav synth 2 pinknoise vol 0.6 fade 0.05 2 0.3
s hum.wav synth 2 sine 180 sine 360 vol 0.5 fade 0.2 2 0.2
s silence.wav trim 0 1
sox burst.wav silence.wav hum.wav silence.wav burst.wav hum.wav silence.wav \
    burst.wav silence.wav hum.wav burst.wav silence.wav gaps.wav
s click.wav synth 0.08 whitenoise vol 0.7 fade 0 0.08 0.07 pad 0 0.17
clicks=()
for i in $(seq 80); do clicks+=(click.wav); done
sox "${clicks[@]}" clicks.wav
s mixed.wav synth 15 sine 440 whitenoise sine 660 pinknoise vol 0.2 tremolo 0.5 30
# A song of sorts: the melody over a chord, a beat and soft noise.
s kick.wav synth 0.25 sine 90-40 vol 0.9 fade 0 0.25 0.2
s snare.wav synth 0.25 whitenoise vol 0.5 fade 0 0.25 0.22
beat=()
for i in $(seq 24); do beat+=(kick.wav snare.wav kick.wav kick.wav snare.wav); done
sox "${beat[@]}" beat.wav trim 0 24
sox -m -v 0.8 pluck.wav -v 0.5 chord.wav -v 0.6 beat.wav song.wav trim 0 20

# The encodings: name, signal, command (IN and OUT stand for the files).
jobs=(
  "cbr noise lame --quiet -b 128 IN OUT"
  "abr noise lame --quiet --abr 160 IN OUT"
  "crc noise lame --quiet -p -b 128 IN OUT"
  "untagged noise lame --quiet -t -b 192 IN OUT"
  "untagged128 pluck lame --quiet -t -b 128 IN OUT"
  "vbr noise lame --quiet -V 2 IN OUT"
  "layer2 noise twolame --quiet -b 192 IN OUT"
  "sweep sweep lame --quiet -V 2 IN OUT"
  "tones tones lame --quiet -V 2 IN OUT"
  "pluck64 pluck lame --quiet -b 64 IN OUT"
  "chord320 chord lame --quiet -b 320 IN OUT"
  "mixed320 mixed lame --quiet -b 320 --tt Mixed --ta Bench --add-id3v2 IN OUT"
  "pluckV0 pluck lame --quiet -V 0 IN OUT"
  "gapsV5 gaps lame --quiet -V 5 IN OUT"
  "clicksabr clicks lame --quiet --abr 96 IN OUT"
  "pluckmono pluck lame --quiet -m m -b 96 IN OUT"
  "noisemono noise lame --quiet -m m -V 4 IN OUT"
  "mixed22 mixed lame --quiet --resample 22.05 -b 64 IN OUT"
  "pluck24vbr pluck lame --quiet --resample 24 -V 3 IN OUT"
  "chord11 chord lame --quiet --resample 11.025 -b 32 IN OUT"
  "gaps8 gaps lame --quiet --resample 8 -b 24 IN OUT"
  "pluckcrc pluck lame --quiet -p -b 256 IN OUT"
  "gapsuntagged gaps lame --quiet -t -b 160 IN OUT"
  "mixednores mixed lame --quiet --nores -b 192 IN OUT"
  "clicksnores clicks lame --quiet -t --nores -b 128 IN OUT"
  "sweep320 sweep lame --quiet -t -b 320 IN OUT"
  "pluck2 pluck twolame --quiet -b 128 IN OUT"
  "chord2 chord twolame --quiet -b 256 IN OUT"
  "mixed2crc mixed twolame --quiet -p -b 192 IN OUT"
  "clicks2crc clicks twolame --quiet -p -b 256 IN OUT"
  "gaps2mono gaps twolame --quiet -m m -a -b 96 IN OUT"
  "noise2 noise twolame --quiet -b 384 IN OUT"
  "pluck2lsf pluck24k twolame --quiet -b 96 IN OUT"
  "songV2 song lame --quiet -t -V 2 IN OUT"
  "song192 song lame --quiet -t -b 192 IN OUT"
  "songabr song lame --quiet --abr 128 --tt Song --ta Bench --add-id3v2 IN OUT"
  "song2 song twolame --quiet -b 224 IN OUT"
)
sox pluck.wav -r 24000 pluck24k.wav
if command -v ffmpeg >/dev/null; then
  encoders=$(ffmpeg -hide_banner -encoders 2>/dev/null)
  ff="ffmpeg -hide_banner -loglevel error -y -i IN"
  if grep -q ' mp2 ' <<<"$encoders"; then
    jobs+=("gapsmp2 gaps $ff -c:a mp2 -b:a 192k -f mp2 OUT"
           "pluckmp2 pluck $ff -ar 48000 -c:a mp2 -b:a 256k -f mp2 OUT"
           "toneslsfmp2 tones $ff -ar 22050 -c:a mp2 -b:a 64k -f mp2 OUT"
           "songmp2 song $ff -c:a mp2 -b:a 256k -f mp2 OUT")
  fi
  if grep -q ' libmp3lame ' <<<"$encoders"; then
    jobs+=("chordff chord $ff -c:a libmp3lame -b:a 128k OUT"
           "clicksff clicks $ff -c:a libmp3lame -q:a 2 OUT"
           "songff song $ff -c:a libmp3lame -b:a 256k OUT")
  fi
  if grep -q ' libshine ' <<<"$encoders"; then
    jobs+=("pluckshine pluck $ff -c:a libshine -b:a 128k OUT"
           "mixedshine mixed $ff -c:a libshine -b:a 192k OUT"
           "noiseshine noise $ff -ar 48000 -c:a libshine -b:a 256k OUT"
           "songshine song $ff -c:a libshine -b:a 160k OUT")
  fi
fi

encode() {
  local name=$1 signal=$2
  shift 2
  local cmd=("${@//IN/$signal.wav}")
  cmd=("${cmd[@]//OUT/$name.mp3}")
  "${cmd[@]}" </dev/null
  python3 - "$name.mp3" "$name-damaged.mp3" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(re.sub(rb"(?<!\r)\n", b"\r\n", data))
PY
}
running=0
for job in "${jobs[@]}"; do
  # shellcheck disable=SC2086
  encode $job &
  running=$((running + 1))
  if ((running >= 4)); then wait -n; running=$((running - 1)); fi
done
wait
args=()
for job in "${jobs[@]}"; do
  name=${job%% *}
  args+=("$name.mp3" "$name-damaged.mp3")
done
"$bench" "${args[@]}"
