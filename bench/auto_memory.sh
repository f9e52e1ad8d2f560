#!/usr/bin/env bash
# Peak memory (GNU time's maximum resident set) of the automatic repair
# against the plain repair (--plain) on two damaged inputs: 200 MB of random
# bytes (no format the engine knows: read for its head, then the plain pass)
# and a 100 MB MP3 from lame (a sox tone, CBR, repeated to size), both
# damaged by a conversion that puts a CR before every LF without one and
# leaves CR LF alone. Also the wall time of each run.
#
#   bash bench/auto_memory.sh
#
# Environment:
#   QUELVARA_REPAIR  the tool (default: build/cli/quelvara-repair)
#   TMPDIR           where the inputs go (default /tmp); about 700 MB needed
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tool=${QUELVARA_REPAIR:-$root/build/cli/quelvara-repair}
for needed in sox lame perl; do
  command -v "$needed" >/dev/null || { echo "bench: $needed is missing (bash scripts/setup.sh)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is missing (bash scripts/setup.sh)" >&2; exit 2; }
[ -x "$tool" ] || { echo "bench: $tool is not built" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The damage, streamed in 1 MiB blocks (a CR LF split between blocks is
# seen through the carried last byte).
damage() {
  perl -e 'binmode STDIN; binmode STDOUT; my $last = "";
    while (read(STDIN, my $b, 1 << 20)) {
      $b = $last . $b; $last = substr($b, -1); $b = substr($b, 0, -1);
      $b =~ s/(?<!\r)\n/\r\n/g; print $b; }
    if ($last eq "\n") { print "\r\n" } else { print $last }' <"$1" >"$2"
}

head -c 200000000 /dev/urandom >random.bin
damage random.bin random-damaged.bin

# Ten minutes of a tone at 320 kbit/s without tags, repeated: one stream.
sox -n -r 44100 -c 2 tone.wav synth 600 sine 440 vol 0.5
lame --quiet -t -b 320 tone.wav tone.mp3
: >big.mp3
while [ "$(stat -c %s big.mp3)" -lt 100000000 ]; do cat tone.mp3 >>big.mp3; done
damage big.mp3 big-damaged.mp3

measure() {
  local label=$1
  shift
  /usr/bin/time -f "%M %e" -o "$work/time" "$@" >/dev/null 2>"$work/err" || {
    cat "$work/err" >&2; exit 1; }
  read -r kib seconds <"$work/time"
  printf '%-34s %8d MiB %7.2f s\n' "$label" $((kib / 1024)) "$seconds"
}

printf 'inputs: %s (%d bytes), %s (%d bytes)\n' random-damaged.bin \
  "$(stat -c %s random-damaged.bin)" big-damaged.mp3 "$(stat -c %s big-damaged.mp3)"
measure "200 MB random, --plain" "$tool" -q --plain -o out.bin random-damaged.bin
measure "200 MB random, automatic" "$tool" -q -o out.bin random-damaged.bin
measure "100 MB MP3, --plain" "$tool" -q --plain -o out.mp3 big-damaged.mp3
measure "100 MB MP3, automatic" "$tool" -q -o out.mp3 big-damaged.mp3
if cmp -s big.mp3 out.mp3; then echo "the automatic copy of the MP3 is the original"; else
  echo "the automatic copy of the MP3 differs from the original"; fi
"$tool" -o out.mp3 big-damaged.mp3 2>&1 >/dev/null | head -n 2
