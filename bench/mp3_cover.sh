#!/usr/bin/env bash
# Time and peak memory of the default repair of an MP3 of about 1 MB that
# carries a JPEG cover of about 500 KB in its ID3v2 tag (ImageMagick's
# plasma with noise, seeded, through cjpeg; put in by lame --ti), damaged
# left alone (every bare LF given a CR, every CR LF kept as it was), beside
# the plain repair (--plain) and djpeg decoding the cover as peers: the
# median of 5 runs of each. Also prints how many CR LF the cover's
# entropy-coded data held, the tool's report, and whether the copy is exact.
# Everything is seeded, so that each run makes the same files.
#
#   bash bench/mp3_cover.sh
#
# Environment: QUELVARA_REPAIR the tool (default: build/cli/quelvara-repair),
# COVER_SIZE the cover's size in pixels (default 1500x1100), COVER_SEED the
# plasma's seed (default 4).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
repair=${QUELVARA_REPAIR:-$root/build/cli/quelvara-repair}
size=${COVER_SIZE:-1500x1100}
seed=${COVER_SEED:-4}
for tool in /usr/bin/convert cjpeg djpeg sox lame python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/setup.sh)" >&2; exit 2; }
done
[ -x "$repair" ] || { echo "bench: build $repair first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/convert -seed "$seed" -size "$size" plasma: -attenuate 0.2 +noise Gaussian -depth 8 cover.ppm
cjpeg -quality 92 -outfile cover.jpg cover.ppm
# A chord that moves, 32 s at 128 kbit/s: about 500 KB of audio.
sox -R -D -n -r 44100 -c 2 -b 16 tone.wav synth 32 sine 220-440 sine 330-660 tremolo 3 40 gain -6
lame --quiet -b 128 --ti cover.jpg tone.wav song.mp3
python3 - song.mp3 song-dos.mp3 cover.jpg <<'PY'
import re, sys
song = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(re.sub(rb"(?<!\r)\n", b"\r\n", song))
cover = open(sys.argv[3], "rb").read()
scan = cover.find(b"\xff\xda")
print("cover: %d bytes, %d CR LF in the entropy-coded data, %d before it" %
      (len(cover), cover.count(b"\r\n", scan), cover[:scan].count(b"\r\n")))
print("mp3: %d bytes, %d CR LF in all (genuine), %d bytes after the damage" %
      (len(song), song.count(b"\r\n"), len(open(sys.argv[2], "rb").read())))
PY
echo "cores: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg)"
# Runs "$@" 5 times; prints the median seconds and the median peak RSS (KB).
median() {
  local runs=()
  for i in 1 2 3 4 5; do
    /usr/bin/time -f '%e %M' -o time.txt "$@" >/dev/null 2>&1 || true
    runs+=("$(tail -1 time.txt)")
  done
  printf '%s\n' "${runs[@]}" | python3 -c "
import sys, statistics
rows = [tuple(map(float, l.split())) for l in sys.stdin if l.strip()]
print('%.3f %d' % (statistics.median(r[0] for r in rows), statistics.median(r[1] for r in rows)))"
}
read -r rs rk < <(median "$repair" -q -f -o fixed.mp3 song-dos.mp3)
read -r ps pk < <(median "$repair" --plain -q -f -o plain.mp3 song-dos.mp3)
read -r ds dk < <(median djpeg -outfile decoded.ppm cover.jpg)
printf '%-28s %9s %10s\n' run seconds peak_MB
python3 -c "print('%-28s %9.3f %10.1f' % ('quelvara-repair (default)', $rs, $rk/1024))"
python3 -c "print('%-28s %9.3f %10.1f' % ('quelvara-repair --plain', $ps, $pk/1024))"
python3 -c "print('%-28s %9.3f %10.1f' % ('djpeg on the cover (peer)', $ds, $dk/1024))"
python3 -c "print('ratio default/djpeg: time %.1fx, peak memory %.1fx' % ($rs/max($ds,0.001), $rk/max($dk,1)))"
"$repair" -f -o fixed.mp3 song-dos.mp3 >report.txt 2>&1 || true
echo "report:"; sed 's/^/  /' report.txt
if cmp -s fixed.mp3 song.mp3; then echo "copy: exact"; else echo "copy: differs from the original"; fi
