#!/usr/bin/env bash
# Time and peak memory of the JPEG restoration (quelvara-repair --jpeg) on a
# photo-sized picture of about 3 MB (ImageMagick's plasma with noise, seeded,
# through cjpeg) damaged by unix2dos, beside djpeg decoding the same picture
# as a peer: the median of 5 runs of each, and their ratio. Also prints how
# the restoration settled the CR LF choices and whether the copy is exact.
#
#   bash bench/jpeg_restore.sh
#
# Environment: QUELVARA_REPAIR the tool (default: build/cli/quelvara-repair),
# JPEG_BENCH_SIZE the picture's size in pixels (default 2900x2200, about 3 MB).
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
cjpeg -quality 95 -outfile photo.jpg photo.ppm
cp photo.jpg photo-dos.jpg
unix2dos -q -f photo-dos.jpg
echo "cores: $(nproc)"
python3 - photo.jpg <<'PY'
import sys
b = open(sys.argv[1], "rb").read()
scan = b.find(b"\xff\xda")
print("picture: %d bytes, %d LF, %d CR LF in the entropy-coded data" %
      (len(b), b.count(b"\n"), b.count(b"\r\n", scan)))
PY
# Runs "$@" 5 times; prints the median seconds and the median peak RSS (KB).
median() {
  local runs=()
  for i in 1 2 3 4 5; do
    /usr/bin/time -f '%e %M' -o time.txt "$@" >/dev/null 2>&1
    runs+=("$(cat time.txt)")
  done
  printf '%s\n' "${runs[@]}" | python3 -c "
import sys, statistics
rows = [tuple(map(float, l.split())) for l in sys.stdin if l.strip()]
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

# How pictures of 100 KB to 3 MB come back after unix2dos: plasma without
# noise at a few sizes, each with the first seed whose entropy-coded data
# holds a genuine CR LF.
echo
printf '%-10s %9s %8s %8s  %-8s %s\n' size bytes genuine seconds copy "CR LF choices: pairs, by checks, guessed"
for s in 700x525 1400x1050 2900x2200; do
  for seed in $(seq 1 20); do
    /usr/bin/convert -seed "$seed" -size "$s" plasma: -depth 8 p.ppm
    cjpeg -quality 90 -outfile p.jpg p.ppm
    genuine=$(python3 -c "
b = open('p.jpg', 'rb').read()
print(b.count(b'\r\n', b.find(b'\xff\xda')))")
    [ "$genuine" -gt 0 ] && break
  done
  cp p.jpg p-dos.jpg
  unix2dos -q -f p-dos.jpg
  /usr/bin/time -f '%e' -o time.txt "$repair" --jpeg -f -o p-fix.jpg p-dos.jpg 2>report.txt >/dev/null || true
  if cmp -s p-fix.jpg p.jpg; then copy=exact; else copy=differs; fi
  choices=$(perl -ne 'print "$1, $2, $3" if /dels (\d+) CR LF de les dades codificades, (\d+) .*? les comprovacions(?: i (\d+))?/' report.txt)
  printf '%-10s %9d %8d %8.2f  %-8s %s\n' "$s" "$(stat -c %s p.jpg)" "$genuine" "$(tail -1 time.txt)" "$copy" "$choices"
done
