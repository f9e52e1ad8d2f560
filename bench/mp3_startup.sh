#!/usr/bin/env bash
# Start-up and small-file cost of the default repair: the median wall time
# of 20 runs of the default repair of a 1 MB MP3 damaged by unix2dos (a
# minute of white noise at 128 kbit/s), beside --plain and `cat` of the
# same file, each to a fresh copy. Optionally (MP3_BIG=1) the same on a
# 100 MB MP3 beside a full decode by `ffmpeg -v error -i ORIGINAL -f null -`,
# and the peak memory (maximum resident set size) of the default and --mp3
# on it and of --mp3 on 256 MiB of random bytes, each beside the bound of
# twice the file and 32 MiB.
#
#   bash bench/mp3_startup.sh
#
# Environment: QUELVARA_REPAIR the tool (default: build/cli/quelvara-repair),
# RUNS the runs per figure (default 20), MP3_BIG=1 for the 100 MB figures.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
repair=${QUELVARA_REPAIR:-$root/build/cli/quelvara-repair}
runs=${RUNS:-20}
for tool in sox lame unix2dos python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/setup.sh)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
sox -R -n -r 44100 -c 2 s.wav synth 60 whitenoise vol 0.3
lame --quiet -b 128 s.wav original.mp3
rm s.wav
cp original.mp3 one.mp3
unix2dos -q -f one.mp3

# The median of `runs` wall times, in milliseconds, of the command given,
# with out.mp3 removed before each run.
median_ms() {
  python3 - "$runs" "$@" <<'PY'
import os, subprocess, sys, time
runs, cmd = int(sys.argv[1]), sys.argv[2:]
times = []
for _ in range(runs):
    for name in ("out.mp3",):
        if os.path.exists(name):
            os.remove(name)
    start = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    times.append((time.perf_counter() - start) * 1000)
times.sort()
mid = len(times) // 2
print("%.1f" % (times[mid] if len(times) % 2 else (times[mid - 1] + times[mid]) / 2))
PY
}

echo "cores: $(nproc); load: $(uptime | sed 's/.*load average: //')"
printf '%-34s %12s\n' "1 MB MP3 ($(stat -c %s one.mp3) bytes)" "median ms"
printf '%-34s %12s\n' "default repair" "$(median_ms "$repair" -q -o out.mp3 one.mp3)"
printf '%-34s %12s\n' "--plain" "$(median_ms "$repair" --plain -q -o out.mp3 one.mp3)"
printf '%-34s %12s\n' "cat" "$(median_ms sh -c 'cat one.mp3 > out.mp3')"

if [ "${MP3_BIG:-0}" = 1 ]; then
  command -v ffmpeg >/dev/null || { echo "bench: ffmpeg is missing" >&2; exit 2; }
  for i in $(seq 100); do cat original.mp3; done > big-original.mp3
  cp big-original.mp3 big.mp3
  unix2dos -q -f big.mp3
  runs=3
  printf '%-34s %12s\n' "100 MB MP3 ($(stat -c %s big.mp3) bytes)" "median ms"
  printf '%-34s %12s\n' "default repair" "$(median_ms "$repair" -q -o out.mp3 big.mp3)"
  printf '%-34s %12s\n' "ffmpeg -f null (original)" \
    "$(median_ms ffmpeg -v error -i big-original.mp3 -f null -)"
  # Peak memory of a run in KiB, beside the bound for its input.
  peak_line() {
    local label=$1 input=$2; shift 2
    local peak bound
    peak=$(/usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1)
    rm -f out.mp3
    bound=$(( 2 * $(stat -c %s "$input") / 1024 + 32 * 1024 ))
    printf '%-34s %8s KiB (bound %s KiB)\n' "$label" "$peak" "$bound"
  }
  head -c $((256 << 20)) /dev/urandom > random.bin
  printf '%-34s\n' "peak memory"
  peak_line "default repair, 100 MB MP3" big.mp3 "$repair" -q -o out.mp3 big.mp3
  peak_line "--mp3, 100 MB MP3" big.mp3 "$repair" --mp3 -q -o out.mp3 big.mp3
  peak_line "--mp3, 256 MiB random bytes" random.bin "$repair" --mp3 -q -o out.mp3 random.bin
  rm -f random.bin
fi
