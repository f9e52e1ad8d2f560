#!/usr/bin/env bash
# Time and peak memory of the MP3 restoration (quelvara-repair --mp3) on
# real input, a 5-minute and a 60-minute tagged MP3 (twelve 5-minute copies
# in a row) damaged by unix2dos, and on adversarial input of the same sizes:
# CR LF pairs among frame headers (one every 24 bytes) and a CR LF-dense
# stretch. Prints seconds, MB/s and peak memory as a multiple of the input.
#
#   bash bench/mp3_restore.sh
#
# Environment: QUELVARA_REPAIR the tool (default: build/cli/quelvara-repair),
# TMPDIR where the inputs go (about 400 MB are needed, removed at the end).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
repair=${QUELVARA_REPAIR:-$root/build/cli/quelvara-repair}
for tool in sox lame eyeD3 unix2dos python3 convert; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/setup.sh)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
sox -R -n -r 44100 -c 2 five.wav synth 300 pinknoise vol 0.5
lame --quiet -b 128 five.wav five.mp3
convert -size 64x64 plasma:fractal -seed 3 cover.png
eyeD3 --quiet --to-v2.3 --title "$(printf 'one\r\ntwo')" --add-image cover.png:FRONT_COVER five.mp3 >/dev/null
for i in $(seq 12); do cat five.mp3; done > sixty.mp3
for f in five sixty; do cp $f.mp3 $f-dos.mp3; unix2dos -q -f $f-dos.mp3; done
python3 - "$(stat -c %s five-dos.mp3)" "$(stat -c %s sixty-dos.mp3)" <<'PY'
import sys
for name, size in (("five", int(sys.argv[1])), ("sixty", int(sys.argv[2]))):
    unit = b"\xff\xfb\x90\x40\r\na\n" + b"0123456789abcdef"
    open(name + "-headers.bin", "wb").write((unit * (size // len(unit) + 1))[:size])
    open(name + "-dense.bin", "wb").write((b"\r\n\n\xff" * (size // 4 + 1))[:size])
PY
printf '%-20s %10s %8s %8s %10s\n' input bytes seconds MB/s peak/input
for f in five-dos.mp3 five-headers.bin five-dense.bin sixty-dos.mp3 sixty-headers.bin sixty-dense.bin; do
  size=$(stat -c %s "$f")
  /usr/bin/time -f '%e %M' -o time.txt "$repair" --mp3 -q "$f" >/dev/null
  read -r secs kb < time.txt
  python3 -c "import sys; s,b,k=float('$secs'),$size,$kb; print('%-20s %10d %8.2f %8.1f %10.2f' % ('$f', b, s, b/1e6/max(s,0.01), k*1024/b))"
done
