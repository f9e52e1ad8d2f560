#!/usr/bin/env bash
# Library mode of quelvara-repair: how -r -j scales, and what each file
# costs.
#
#   1. Throughput: about 1 GB of damaged MP3s (copies of one five-minute
#      320 kbit/s lame encode of a tone, each under a title of its own, a
#      CR put before every LF that had none, as unix2dos does) in nested
#      folders, repaired with `-r -j 1` and `-r -j N` into a folder of their
#      own (--into), alternating, BENCH_ROUNDS times; it prints the median
#      time of each and the speed-up against -j 1 in the same rounds, for
#      each N of BENCH_JOBS.
#   2. Per-file overhead: 1,000 small damaged texts, with `-r -j 1`, with
#      `-r` (the default -j) and with a loop of 1,000 single runs; the
#      median time of each, divided by 1,000.
#
#   bash bench/library.sh
#
# Environment:
#   QUELVARA_REPAIR  the tool to time (default: a Release build made here,
#                    in build-release/)
#   BENCH_ROUNDS     rounds (default 3)
#   BENCH_JOBS       the -j values set against -j 1 (default "4 8 the cores")
#   BENCH_LIBRARY_MB size of the MP3 library in MB (default 1024)
#   TMPDIR           where the files go (default /tmp); all is removed at the end
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=${BENCH_ROUNDS:-3}
cores=$(nproc)
jobs=${BENCH_JOBS:-"4 8 $cores"}
megabytes=${BENCH_LIBRARY_MB:-1024}
for tool in sox lame unix2dos python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/setup.sh)" >&2; exit 2; }
done
place=${TMPDIR:-/tmp}
need=$((megabytes * 3 + 200))
free=$(df -Pm "$place" | awk 'NR == 2 { print $4 }')
if [ "$free" -lt "$need" ]; then
  echo "bench: $place has $free MiB free; the run needs about $need MiB" >&2
  exit 2
fi

if [ -z "${QUELVARA_REPAIR:-}" ]; then
  echo "Building quelvara-repair (Release) in build-release/ ..."
  cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUELVARA_BUILD_UI=OFF -DQUELVARA_BUILD_TESTS=OFF >/dev/null
  cmake --build "$root/build-release" --target quelvara-repair -j4 >/dev/null
fi
repair=${QUELVARA_REPAIR:-$root/build-release/cli/quelvara-repair}

work=$(mktemp -d "$place/quelvara-library-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "Making about $megabytes MB of damaged MP3s in nested folders ..."
sox -R -n -r 44100 -c 2 "$work/tone.wav" synth 300 sine 440 vol 0.6 2>/dev/null
python3 - "$work" "$megabytes" <<'PY'
import os, re, subprocess, sys
work, megabytes = sys.argv[1], int(sys.argv[2])
made, n = 0, 0
encodes = []
for i in range(4):
    out = os.path.join(work, "base%d.mp3" % i)
    subprocess.run(["lame", "--quiet", "-b", "320", "--add-id3v2", "--tt", "pista\n%d" % i,
                    os.path.join(work, "tone.wav"), out], check=True)
    data = open(out, "rb").read()
    encodes.append(re.sub(rb"(?<!\r)\n", b"\r\n", data))
while made < megabytes * 1000 * 1000:
    folder = os.path.join(work, "mp3", "artista%02d" % (n // 10), "disc%d" % (n % 10 // 5))
    os.makedirs(folder, exist_ok=True)
    data = encodes[n % 4]
    with open(os.path.join(folder, "pista%03d.mp3" % n), "wb") as f:
        f.write(data)
    made += len(data)
    n += 1
print("  %d files, %.1f MB" % (n, made / 1e6))
small = os.path.join(work, "petits")
for i in range(1000):
    folder = os.path.join(small, "c%02d" % (i // 50))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "text%04d.txt" % i), "wb") as f:
        f.write(("línia %d\r\n" % i).encode() * 20)
PY
rm -f "$work"/tone.wav "$work"/base*.mp3

# Seconds one run of "$@" takes.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

into() { rm -rf "$work/into"; "$repair" -q -r -j "$1" --into "$work/into" "$work/mp3"; }

echo "Throughput, $rounds rounds, alternating (the machine has $cores processors) ..."
declare -A times
for ((round = 1; round <= rounds; ++round)); do
  times[1]+="$(seconds into 1) "
  for j in $jobs; do times[$j]+="$(seconds into "$j") "; done
done
one=$(echo "${times[1]}" | tr ' ' '\n' | grep . | median)
bytes=$(du -sb "$work/mp3" | cut -f1)
printf '  -j %-3s median %7.2f s  %7.1f MB/s\n' 1 "$one" "$(echo "$bytes / $one / 1000000" | bc -l)"
for j in $jobs; do
  t=$(echo "${times[$j]}" | tr ' ' '\n' | grep . | median)
  printf '  -j %-3s median %7.2f s  %7.1f MB/s  %5.2f x -j 1 (%.2f x per job)\n' "$j" "$t" \
    "$(echo "$bytes / $t / 1000000" | bc -l)" "$(echo "$one / $t" | bc -l)" \
    "$(echo "$one / $t / $j" | bc -l)"
done

echo "Per-file overhead on 1,000 small files, $rounds rounds ..."
loop() { for f in "$work"/petits/*/text*.txt; do "$repair" -q -o "$work/un.txt" "$f"; done; }
walk() { rm -rf "$work/into"; "$repair" -q -r -j "$1" --into "$work/into" "$work/petits"; }
declare -A small
for ((round = 1; round <= rounds; ++round)); do
  small[j1]+="$(seconds walk 1) "
  small[jn]+="$(seconds walk "$cores") "
  small[loop]+="$(seconds loop) "
done
for k in j1 jn loop; do
  t=$(echo "${small[$k]}" | tr ' ' '\n' | grep . | median)
  case $k in j1) what="-r -j 1";; jn) what="-r -j $cores";; loop) what="1,000 single runs";; esac
  printf '  %-18s median %6.3f s  %6.2f ms per file\n' "$what" "$t" "$(echo "$t" | bc -l)"
done
