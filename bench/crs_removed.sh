#!/usr/bin/env bash
# What looking for CRs taken out costs the automatic repair: the default
# repair of a healthy tagged MP3 (sixty minutes, twelve copies of a
# five-minute lame encode), of the same MP3 with its CR LF turned to LF
# (s/\r\n/\n/g), and, as peers in the same run, of the same MP3 damaged by
# unix2dos (the left-alone walk) and of the healthy MP3 under --plain.
# Each is run BENCH_ROUNDS times, alternating; prints the median seconds
# and peak memory (GNU time's maximum resident set) of each, and the ratios
# to the left-alone walk.
#
#   bash bench/crs_removed.sh
#
# Environment: QUELVARA_REPAIR the tool (default: build/cli/quelvara-repair),
# BENCH_ROUNDS (default 5), TMPDIR where the inputs go (about 300 MB).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
repair=${QUELVARA_REPAIR:-$root/build/cli/quelvara-repair}
rounds=${BENCH_ROUNDS:-5}
for tool in sox lame unix2dos perl python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/setup.sh)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is missing (bash scripts/setup.sh)" >&2; exit 2; }
[ -x "$repair" ] || { echo "bench: $repair is not built" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
sox -R -n -r 44100 -c 2 five.wav synth 300 pinknoise vol 0.5
lame --quiet -b 128 --id3v2-only --tt "$(printf 'one\r\ntwo')" five.wav five.mp3
for i in $(seq 12); do cat five.mp3; done > healthy.mp3
perl -0777 -pe 's/\r\n/\n/g' healthy.mp3 > removed.mp3
cp healthy.mp3 leftalone.mp3
unix2dos -q -f leftalone.mp3
printf 'inputs: %d bytes; %d CR LF in the healthy one; cores: %d\n' "$(stat -c %s healthy.mp3)" \
  "$(perl -0777 -ne 'print scalar(() = /\r\n/g)' healthy.mp3)" "$(nproc)"

: >times
for round in $(seq "$rounds"); do
  for input in healthy removed leftalone plain; do
    file=$input.mp3 option=
    if [ "$input" = plain ]; then file=healthy.mp3 option=--plain; fi
    /usr/bin/time -f "$input %e %M" -a -o times "$repair" -q $option -o out.mp3 "$file" >/dev/null
  done
done
python3 - times <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name, seconds, kib = line.split()
    rows.setdefault(name, []).append((float(seconds), int(kib)))
peer = statistics.median(s for s, _ in rows["leftalone"])
labels = {"healthy": "healthy, automatic", "removed": "CRs taken out, automatic",
          "leftalone": "unix2dos damage, automatic", "plain": "healthy, --plain"}
for name in ("healthy", "removed", "leftalone", "plain"):
    t = statistics.median(s for s, _ in rows[name])
    m = statistics.median(k for _, k in rows[name]) / 1024
    print(f"{labels[name]:30} {t:7.2f} s  {m:7.0f} MiB  {t / peer:5.2f}x the unix2dos walk")
PY
