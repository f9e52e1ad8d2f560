#!/usr/bin/env bash
# Time and peak memory of the JPEG restoration (quelvara-repair --jpeg) on a
# progressive photo-sized picture of about 2 MB (ImageMagick's plasma with
# noise, seeded, through cjpeg -progressive) damaged by unix2dos, beside
# djpeg decoding the same picture as a peer: the median of 5 runs of each,
# and their ratio. A progressive picture keeps its coefficients while it is
# restored, and each choice in a scan of AC values is ranked by the picture
# it gives: this shows what that costs. Also prints whether the copy is exact.
#
#   bash bench/jpeg_progressive.sh
#
# Environment: QUELVARA_REPAIR the tool (default: build/cli/quelvara-repair),
# JPEG_BENCH_SIZE the picture's size in pixels (default 2900x2200).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
repair=${QUELVARA_REPAIR:-$root/build/cli/quelvara-repair}
size=${JPEG_BENCH_SIZE:-2900x2200}
for tool in /usr/bin/convert cjpeg djpeg unix2dos python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/setup.sh)" >&2; exit 2; }
done
[ -x "$repair" ] || { echo "bench: build $repair first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/convert -seed 11 -size "$size" plasma: -attenuate 0.3 +noise Gaussian -depth 8 photo.ppm
cjpeg -quality 92 -progressive -outfile photo.jpg photo.ppm
cp photo.jpg photo-dos.jpg
unix2dos -q -f photo-dos.jpg
echo "cores: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - photo.jpg <<'PY'
import sys
b = open(sys.argv[1], "rb").read()
scan = b.find(b"\xff\xda")
print("picture: %d bytes, %d scans, %d LF, %d CR LF in the entropy-coded data" %
      (len(b), b.count(b"\xff\xda"), b.count(b"\n"), b.count(b"\r\n", scan)))
PY
# Runs "$@" 5 times; prints the median seconds and the median peak RSS (KB).
median() {
  local runs=()
  for i in 1 2 3 4 5; do
    /usr/bin/time -f '%e %M' -o time.txt "$@" >/dev/null 2>&1 || true
    runs+=("$(cat time.txt)")
  done
  printf '%s\n' "${runs[@]}" | python3 -c "
import sys, statistics
rows = [tuple(map(float, l.split()[-2:])) for l in sys.stdin if l.strip()]
print('%.3f %d' % (statistics.median(r[0] for r in rows), statistics.median(r[1] for r in rows)))"
}
read -r rs rk < <(median "$repair" --jpeg -q -f -o restored.jpg photo-dos.jpg)
read -r ds dk < <(median djpeg -outfile decoded.ppm photo.jpg)
"$repair" --jpeg -f -o restored.jpg photo-dos.jpg 2>report.txt >/dev/null || true
insize=$(stat -c %s photo-dos.jpg)
printf '%-28s %9s %10s %11s\n' run seconds peak_MB peak/input
python3 -c "print('%-28s %9.3f %10.1f %11.2f' % ('quelvara-repair --jpeg', $rs, $rk/1024, $rk*1024/$insize))"
python3 -c "print('%-28s %9.3f %10.1f %11.2f' % ('djpeg (peer)', $ds, $dk/1024, $dk*1024/$insize))"
python3 -c "print('ratio restoration/djpeg: time %.1fx, peak memory %.1fx' % ($rs/max($ds,0.001), $rk/max($dk,1)))"
echo "report: $(cat report.txt)"
if cmp -s restored.jpg photo.jpg; then echo "copy: exact"; else echo "copy: differs from the original"; fi
