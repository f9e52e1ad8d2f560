#!/usr/bin/env bash
# How the music CRC of the LAME tag and the ranking by decoded sound settle
# the open frames together, on lame encodings that all carry the tag: CBR,
# VBR and ABR at several rates, joint, simple stereo and mono, MPEG 1 and 2,
# with the frame CRC, of several signals (sox noises and tones, and a
# melody of plucked notes written here), each damaged by a CR put before
# every LF that has none (build/bench/quelvara_audio_rank_bench).
#
# Two sets of the same settings on different signals: weigh a change on
# one and confirm it on the other.
#
#   bash bench/music_crc_rank.sh [a|b|both] [SECONDS]
#
# QUELVARA_BENCH_KEEP=DIR keeps the encodings in DIR; QUELVARA_RANK_BENCH
# names another bench binary (say, one built from an earlier commit).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench=${QUELVARA_RANK_BENCH:-$root/build/bench/quelvara_audio_rank_bench}
set_name=${1:-both}
seconds=${2:-30}
for tool in sox lame python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/setup.sh)" >&2; exit 2; }
done
if [[ -n "${QUELVARA_BENCH_KEEP:-}" ]]; then
  work=$QUELVARA_BENCH_KEEP  # the encodings stay there for more runs
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
cd "$work"

# A melody of plucked notes with harmonics and a little noise, seeded.
melody() {
  python3 - "$1" "$2" "$seconds" <<'PY'
import math, random, struct, sys, wave
out, seed, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
rate = 44100
random.seed(seed)
n = int(rate * seconds)
left = [0.0] * n
right = [0.0] * n
t = 0
while t < n:
    length = int(rate * random.choice([0.125, 0.25, 0.25, 0.5]))
    for voice in range(random.randint(1, 3)):
        f = 110 * 2 ** (random.randint(0, 30) / 12)
        pan = random.random()
        amp = 0.15 / (voice + 1)
        for i in range(min(length * 2, n - t)):
            env = math.exp(-4.0 * i / length)
            ph = 2 * math.pi * f * i / rate
            s = amp * env * (math.sin(ph) + 0.4 * math.sin(2 * ph) + 0.2 * math.sin(3 * ph))
            left[t + i] += s * (1 - pan)
            right[t + i] += s * pan
    t += length
frames = bytearray()
for i in range(n):
    noise = random.uniform(-0.002, 0.002)
    for v in (left[i], right[i]):
        frames += struct.pack("<h", max(-32767, min(32767, int((v + noise) * 32767))))
w = wave.open(out, "wb")
w.setnchannels(2)
w.setsampwidth(2)
w.setframerate(rate)
w.writeframes(bytes(frames))
w.close()
PY
}

# Signals of each set, in turn for the settings.
case "$set_name" in
  a) sets=(a) ;;
  b) sets=(b) ;;
  both) sets=(a b) ;;
  *) echo "usage: $0 [a|b|both] [SECONDS]" >&2; exit 2 ;;
esac
sox -R -n -r 44100 -c 2 a0.wav synth "$seconds" pinknoise vol 0.5
melody a1.wav 1
sox -R -n -r 44100 -c 2 a2.wav synth "$seconds" sine 300 sine 2000 tremolo 6 60 vol 0.8
sox -R -n -r 44100 -c 2 b0.wav synth "$seconds" brownnoise tremolo 4 90 vol 0.7
melody b1.wav 2
sox -R -n -r 44100 -c 2 b2.wav synth "$seconds" square 110-1760 vol 0.3 tremolo 3 80

settings=(
  "-b 128" "-b 192" "-b 320" "-V 0" "-V 5" "--abr 128" "-m m -b 96" "-m s -b 160"
  "-m j -V 2" "--resample 48 -b 256" "--resample 32 -b 128" "--resample 22.05 -b 64"
  "-p -b 128"
)
args=()
for s in "${sets[@]}"; do
  i=0
  for setting in "${settings[@]}"; do
    name="$s-$(echo "$setting" | tr -d ' -' | tr '.' '_')"
    # shellcheck disable=SC2086
    lame --quiet $setting "$s$((i % 3)).wav" "$name.mp3"
    python3 - "$name.mp3" "$name-damaged.mp3" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
out = bytearray()
previous = -1
for b in data:
    if b == 10 and previous != 13:
        out.append(13)
    out.append(b)
    previous = b
open(sys.argv[2], "wb").write(out)
PY
    args+=("$name.mp3" "$name-damaged.mp3")
    i=$((i + 1))
  done
done
"$bench" "${args[@]}"
