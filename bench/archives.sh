#!/usr/bin/env bash
# Time and peak memory of the archive restorations (quelvara-repair --gzip
# and --zip) on a 100 MB .tar.gz and a 100 MB .zip of mixed files (text in
# CR LF and in LF, random bytes, compressible binary), damaged by the
# conversion that leaves CR LF alone; beside gzip -t and unzip -t of the
# same archive (undamaged) as a yardstick. Medians of 3 runs. Prints
# seconds, seconds per MB, peak memory as a multiple of the input, the
# ratio to the yardstick, and what the restoration reported.
#
#   bash bench/archives.sh [MB]
#
# Environment: QUELVARA_REPAIR the tool (default: build/cli/quelvara-repair),
# TMPDIR where the inputs go (about 6 times MB are needed, removed at the end).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
repair=${QUELVARA_REPAIR:-$root/build/cli/quelvara-repair}
megabytes=${1:-100}
for tool in gzip tar zip unzip python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/setup.sh)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -n "${QUELVARA_KEEP:-}" ] && trap - EXIT && echo "inputs in $work"
cd "$work"
mkdir files
# Mixed files of 20 KB to 1 MB until the archive would hold about MB of data.
python3 - "$megabytes" <<'PY'
import os, random, sys, zlib
target = int(sys.argv[1]) * 1_000_000
rng = random.Random(1)
words = [b"arxiu", b"linia", b"dades", b"prova", b"text", b"membre", b"entrada", b"salt"]
total, n = 0, 0
while total < target:  # counted as compressed (zlib level 1 of each file)
    kind = n % 4
    size = rng.randrange(20_000, 1_000_000)
    if kind == 0 or kind == 1:
        ending = b"\r\n" if kind == 0 else b"\n"
        lines = []
        length = 0
        while length < size:
            line = b" ".join(rng.choice(words) + b"%d" % rng.randrange(1000) for _ in range(8)) + ending
            lines.append(line)
            length += len(line)
        data = b"".join(lines)
    elif kind == 2:
        data = os.urandom(size // 4)
    else:
        data = bytes(rng.randrange(16) for _ in range(size // 2))
    open("files/f%05d.%s" % (n, ["txt", "txt", "bin", "dat"][kind]), "wb").write(data)
    total += len(zlib.compress(data, 1))
    n += 1
PY
tar czf mixed.tar.gz -C files .
(cd files && zip -q -r ../mixed.zip .)
python3 - <<'PY'
# Every LF that had no CR gets one; CR LF stays as it was (unix2dos).
for name in ("mixed.tar.gz", "mixed.zip"):
    data = open(name, "rb").read()
    open("dos-" + name, "wb").write(data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n"))
PY
median() { sort -n | sed -n 2p; }
run3() {  # command...; prints "seconds kilobytes" medians
  local secs=() kbs=()
  for i in 1 2 3; do
    /usr/bin/time -f '%e %M' -o time.txt "$@" >/dev/null 2>&1 || true
    read -r s k < time.txt
    secs+=("$s")
    kbs+=("$k")
  done
  echo "$(printf '%s\n' "${secs[@]}" | median) $(printf '%s\n' "${kbs[@]}" | median)"
}
printf '%-18s %10s %8s %8s %10s %10s %8s\n' input bytes seconds s/MB peak/input yardstick ratio
for pair in "gzip:mixed.tar.gz:gzip -t" "zip:mixed.zip:unzip -tqq"; do
  IFS=: read -r format name check <<<"$pair"
  size=$(stat -c %s "dos-$name")
  read -r secs kb < <(run3 "$repair" "--$format" -q -o - "dos-$name")
  # shellcheck disable=SC2086
  read -r ysecs _ < <(run3 $check "$name")
  "$repair" --check "dos-$name" > report.txt 2>&1 || true
  python3 -c "
s,b,k,y=float('$secs'),$size,$kb,float('$ysecs')
print('%-18s %10d %8.2f %8.3f %10.2f %10.2f %8.1f' % ('dos-$name', b, s, s/(b/1e6), k*1024/b, y, s/max(y,0.01)))"
  sed 's/^/    /' report.txt | head -5
done
echo "cores: $(nproc)"
