#!/usr/bin/env bash
# The MP3 restoration (quelvara-repair --mp3) on hostile input, each case
# beside a real MP3 of the same size: lame at 320 kbit/s from sox noise,
# damaged by unix2dos. The hostile cases (bench/hostile_mp3.py): an inflate
# bomb (compressed ID3v2 frames of 16 KB that inflate to 16 MiB with no LF),
# ambiguous frames (4 bytes of every frame set to CR LF and LF), false frame
# headers, and CR LF-dense data; at 1, 16 and 64 MB (or the sizes in MB
# given as arguments). Each is run 3 times; the table gives the medians of
# seconds and peak memory (/usr/bin/time -v), the time per byte against the
# real file's (goal: at most 5x) and the peak against 2.5x the size plus
# 32 MiB (goal: at most 1).
#
#   bash bench/hostile_mp3.sh [MB...]
#
# Environment: QUELVARA_REPAIR the tool (default: build/cli/quelvara-repair),
# TMPDIR where the inputs go (about 6 times the largest size).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
repair=${QUELVARA_REPAIR:-$root/build/cli/quelvara-repair}
for tool in sox lame unix2dos python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/setup.sh)" >&2; exit 2; }
done
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1 16 64)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Median seconds and peak KB of 3 runs of the restoration on $1.
measure() {
  local runs=()
  for _ in 1 2 3; do
    /usr/bin/time -v -o time.txt "$repair" --mp3 -q -o "$work/out.mp3" "$1" >/dev/null 2>&1 || true
    local secs kb
    secs=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,t,":"); s=0; for(i=1;i<=n;i++) s=s*60+t[i]; print s}' time.txt)
    kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' time.txt)
    runs+=("$secs $kb")
  done
  printf '%s\n' "${runs[@]}" | python3 -c '
import sys, statistics
rows = [l.split() for l in sys.stdin if l.strip()]
print(statistics.median(float(r[0]) for r in rows), statistics.median(int(r[1]) for r in rows))'
}

echo "cores: $(nproc)"
printf '%-10s %6s %9s %9s %10s %9s %8s\n' case MB seconds peak_MiB time/real mem/goal ok
for mb in "${sizes[@]}"; do
  size=$((mb * 1000000))
  secs=$(python3 -c "print(max(2, $size / 40000 + 1))")
  sox -R -n -r 44100 -c 2 noise.wav synth "$secs" pinknoise vol 0.5
  lame --quiet -b 320 noise.wav real.mp3
  rm -f noise.wav
  head -c "$size" real.mp3 > real-clean.mp3
  cp real-clean.mp3 real-dos.mp3
  unix2dos -q -f real-dos.mp3
  head -c "$size" real-dos.mp3 > real.bin
  python3 "$root/bench/hostile_mp3.py" bomb "$size" bomb.bin real-clean.mp3
  python3 "$root/bench/hostile_mp3.py" ambiguous "$size" ambiguous.bin real.mp3
  python3 "$root/bench/hostile_mp3.py" headers "$size" headers.bin
  python3 "$root/bench/hostile_mp3.py" dense "$size" dense.bin
  rm -f real.mp3 real-clean.mp3 real-dos.mp3
  read -r realSecs realKb < <(measure real.bin)
  for c in real bomb ambiguous headers dense; do
    if [ "$c" = real ]; then s=$realSecs; kb=$realKb; else read -r s kb < <(measure $c.bin); fi
    bytes=$(stat -c %s $c.bin)
    python3 - "$c" "$mb" "$s" "$kb" "$bytes" "$realSecs" "$(stat -c %s real.bin)" <<'PY'
import sys
c, mb, s, kb, b, rs, rb = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6]), int(sys.argv[7])
ratio = (s / b) / max(rs / rb, 1e-12)
goal = (2.5 * b + 32 * 2**20) / 1024
mem = kb / goal
print('%-10s %6d %9.3f %9.1f %10.2f %9.2f %8s' % (c, mb, s, kb / 1024, ratio, mem, 'yes' if ratio <= 5 and mem <= 1 else 'NO'))
PY
  done
  rm -f ./*.bin
done
