#!/usr/bin/env bash
# How often the ranking by decoded sound puts the original's placement of
# genuine CRs first: 30-second encodings of sox noise and tones by lame
# (CBR, ABR, CRC, without the LAME tag, VBR) and twolame, each damaged by a
# CR put before every LF that has none, restored without the ranking and
# with each score (build/repair/mp3/quelvara_audio_rank_bench).
#
#   bash bench/audio_rank.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench=${QUELVARA_RANK_BENCH:-$root/build/repair/mp3/quelvara_audio_rank_bench}
for tool in sox lame twolame python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/setup.sh)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
sox -R -n -r 44100 -c 2 noise.wav synth 30 pinknoise vol 0.5
sox -R -n -r 44100 -c 2 sweep.wav synth 30 square 110-1760 vol 0.3 tremolo 3 80
sox -R -n -r 44100 -c 2 tones.wav synth 30 sine 300 sine 2000 tremolo 6 60
lame --quiet -b 128 noise.wav cbr.mp3
lame --quiet --abr 160 noise.wav abr.mp3
lame --quiet -p -b 128 noise.wav crc.mp3
lame --quiet -t -b 192 noise.wav untagged.mp3
lame --quiet -t -b 128 noise.wav untagged128.mp3
lame --quiet -V 2 noise.wav vbr.mp3
twolame --quiet -b 192 noise.wav layer2.mp3
lame --quiet -V 2 sweep.wav sweep.mp3
lame --quiet -V 2 tones.wav tones.mp3
args=()
for f in cbr abr crc untagged untagged128 vbr layer2 sweep tones; do
  python3 - "$f.mp3" "$f-damaged.mp3" <<'PY'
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
  args+=("$f.mp3" "$f-damaged.mp3")
done
"$bench" "${args[@]}"
