#!/usr/bin/env bash
# Time and peak memory of the FLAC and Ogg restorations (quelvara-repair
# --flac, --ogg) on a ~50 MB FLAC and a ~20 MB Ogg Vorbis of noise, each
# damaged by unix2dos (existing CR LF left alone), beside libFLAC's and
# libvorbis's own pass over the undamaged file (flac -t, ogginfo) as a
# yardstick. Each figure is the median of 3 runs. Checks that each copy is
# byte-exact.
#
#   bash bench/media_crc.sh
#
# Environment: QUELVARA_REPAIR the tool (default: build/cli/quelvara-repair),
# TMPDIR where the inputs go (about 300 MB are needed, removed at the end).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
repair=${QUELVARA_REPAIR:-$root/build/cli/quelvara-repair}
for tool in sox flac oggenc ogginfo unix2dos python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/setup.sh)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
sox -R -n -r 44100 -c 2 -b 16 long.wav synth 530 whitenoise vol 0.5
flac -s -f -T "COMMENT=$(printf 'una\r\nlinia')" long.wav -o big.flac
sox -R -n -r 44100 -c 2 -b 16 vorbis.wav synth 410 whitenoise vol 0.5
oggenc -Q -q 10 -c "COMMENT=$(printf 'una\r\nlinia')" vorbis.wav -o big.ogg
rm -f long.wav vorbis.wav
for f in big.flac big.ogg; do cp "$f" "dos-$f"; unix2dos -q -f "dos-$f"; done

# Median seconds and peak KB of 3 runs of the command.
median3() {
  local runs=()
  for _ in 1 2 3; do
    /usr/bin/time -f '%e %M' -o time.txt "$@" >/dev/null 2>&1 || true
    runs+=("$(cat time.txt)")
  done
  printf '%s\n' "${runs[@]}" | python3 -c "
import sys, statistics
rows = [l.split() for l in sys.stdin if l.strip()]
print(statistics.median(float(r[0]) for r in rows), statistics.median(int(r[1]) for r in rows))"
}

printf '%-28s %10s %8s %9s %10s\n' run bytes seconds 's/MB' peak/input
row() {
  local name=$1 size=$2 secs=$3 kb=$4
  python3 -c "s,b,k=float('$secs'),$size,$kb; print('%-28s %10d %8.2f %9.4f %10.2f' % ('$name', b, s, s/(b/1e6), k*1024/b))"
}
for f in big.flac big.ogg; do
  kind=${f#big.}
  size=$(stat -c %s "dos-$f")
  read -r secs kb < <(median3 "$repair" "--$kind" -q -o "copy.$kind" "dos-$f")
  row "quelvara-repair --$kind" "$size" "$secs" "$kb"
  cmp -s "copy.$kind" "$f" || { echo "bench: the $kind copy is not the original" >&2; exit 1; }
  if [ "$kind" = flac ]; then
    read -r secs kb < <(median3 flac -s -t "$f")
    row "flac -t (undamaged)" "$(stat -c %s "$f")" "$secs" "$kb"
  else
    read -r secs kb < <(median3 ogginfo "$f")
    row "ogginfo (undamaged)" "$(stat -c %s "$f")" "$secs" "$kb"
  fi
done
echo "cores: $(nproc)"
