#!/usr/bin/env bash
# Times quelvara-repair against a plain copy (cat) and against dos2unix -f on
# two damaged inputs, in the same run and alternating, then measures the
# tool's peak memory on a small and a large input. A fourth command, dd
# copying with the tool's own read and write sizes (32760 and 32757 bytes),
# shows what that pattern of calls costs by itself.
#
#   bash bench/run.sh
#
# Environment:
#   QUELVARA_REPAIR  the tool to time (default: a Release build made here,
#                    in build-release/)
#   BENCH_MIB        size of each timed input in MiB (default 256, at least 256)
#   BENCH_ROUNDS     rounds; each runs every command once per input (default 9)
#   TMPDIR           where the inputs and outputs go (default /tmp); about
#                    4 GiB are needed there, and all is removed at the end
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mib=${BENCH_MIB:-256}
rounds=${BENCH_ROUNDS:-9}
if [ "$mib" -lt 256 ]; then
  echo "BENCH_MIB must be at least 256" >&2
  exit 2
fi
for tool in hyperfine dos2unix perl; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/setup.sh)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is missing (bash scripts/setup.sh)" >&2; exit 2; }

repair=${QUELVARA_REPAIR:-}
if [ -z "$repair" ]; then
  echo "Building quelvara-repair (Release) in build-release/ ..."
  cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUELVARA_BUILD_UI=OFF -DQUELVARA_BUILD_TESTS=OFF >/dev/null
  cmake --build "$root/build-release" --target quelvara-repair >/dev/null
  repair=$root/build-release/cli/quelvara-repair
fi
repair=$(cd "$(dirname "$repair")" && pwd)/$(basename "$repair")

work=$(mktemp -d "${TMPDIR:-/tmp}/quelvara-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Random bytes in which every LF has had a CR put before it, at least $1 MiB.
make_random() {
  perl -e '
    my $left = shift() * 1048576;
    open(my $in, "<:raw", "/dev/urandom") or die;
    binmode STDOUT;
    while ($left > 0) {
      read($in, my $block, 1048576) == 1048576 or die;
      $block =~ s/\n/\r\n/g;
      print $block;
      $left -= length $block;
    }' "$1"
}

# Lines of words, about 40 bytes each with their CR LF, at least $1 MiB.
make_text() {
  perl -e '
    srand(20261218);
    my $left = shift() * 1048576;
    my @words = map { join "", map { chr(97 + int rand 26) } 1 .. 1 + int rand 9 } 1 .. 4000;
    my @lines;
    for (1 .. 50000) {
      my $line = "";
      my $length = 28 + int rand 20;
      $line .= $words[rand @words] . " " while length $line < $length;
      chop $line;
      push @lines, "$line\r\n";
    }
    binmode STDOUT;
    while ($left > 0) {
      my $block = join "", map { $lines[rand @lines] } 1 .. 25000;
      print $block;
      $left -= length $block;
    }' "$1"
}

echo "Making the inputs in $work ..."
make_random "$mib" >"$work/random.mp3"
make_text "$mib" >"$work/text.mp3"
make_random 64 >"$work/small.mp3"
make_random 512 >"$work/large.mp3"

# Each round times, for each input, the four commands one after the other.
# Before each run the outputs of the last one are removed and the disk is
# flushed, so that every command writes a new file and none pays for the
# writing back or the freeing of another's output.
for input in random text; do
  file=$work/$input.mp3
  fix=$work/$input-fix.mp3
  copy=$work/$input.cat.out
  converted=$work/$input.dos2unix.out
  blocks=$work/$input.dd.out
  for round in $(seq "$rounds"); do
    hyperfine --style none --runs 1 \
      --prepare "rm -f '$fix' '$copy' '$converted' '$blocks'; sync" \
      --export-json "$work/$input.$round.json" \
      -n quelvara-repair "'$repair' '$file' >/dev/null" \
      -n cat "cat '$file' > '$copy'" \
      -n dos2unix "dos2unix -q -f -n '$file' '$converted'" \
      -n dd "dd if='$file' of='$blocks' ibs=32760 obs=32757 status=none" >/dev/null
  done
  "$repair" "$file" >/dev/null
  dos2unix -q -f -n "$file" "$converted"
  if ! cmp -s "$fix" "$converted"; then
    echo "bench: quelvara-repair and dos2unix disagree on $input.mp3" >&2
    exit 1
  fi
  rm -f "$fix" "$copy" "$converted" "$blocks"
done

echo
echo "Wall time, median of $rounds alternating rounds (${mib} MiB inputs):"
perl -MJSON::PP -e '
  my ($work, $rounds, @inputs) = @ARGV;
  sub median { my @s = sort { $a <=> $b } @_; my $n = @s;
               $n % 2 ? $s[$n / 2] : ($s[$n / 2 - 1] + $s[$n / 2]) / 2 }
  printf "  %-7s %9s %9s %11s %8s %16s %9s\n", "input", "repair s", "cat s", "dos2unix s",
         "vs cat", "vs dos2unix", "dd s";
  for my $input (@inputs) {
    my %times;
    for my $round (1 .. $rounds) {
      local $/;
      open(my $f, "<", "$work/$input.$round.json") or die;
      for my $r (@{ decode_json(<$f>)->{results} }) {
        push @{ $times{$r->{command}} }, @{ $r->{times} };
      }
    }
    my ($q, $c, $d, $b) = map { median(@{ $times{$_} }) } qw(quelvara-repair cat dos2unix dd);
    printf "  %-7s %9.3f %9.3f %11.3f %7.2fx %8.2fx faster %9.3f (%.2fx cat)\n",
           $input, $q, $c, $d, $q / $c, $d / $q, $b, $b / $c;
  }' "$work" "$rounds" random text
echo "  (dd: a plain copy that reads 32760 and writes 32757 bytes a call, as the tool does)"

echo
echo "Peak memory of quelvara-repair (maximum resident set size):"
for input in small large; do
  file=$work/$input.mp3
  kib=$(/usr/bin/time -v "$repair" "$file" 2>&1 >/dev/null |
        awk -F': ' '/Maximum resident set size/ { print $2 }')
  printf "  %4d MiB input: %6d KiB\n" "$(( $(stat -c %s "$file") / 1048576 ))" "$kib"
done
