#!/usr/bin/env bash
# Times quelvara-repair against a plain copy (cat) and against dos2unix -f
# on damaged random and text inputs of each size, in the same run and
# alternating, then measures peak memory across input sizes (of the repair
# and of --check) and times the MP3-aware repair of a large MP3.
#
# The commands timed on each input:
#   quelvara-repair  the tool as installed: its plain repair reads ahead and
#                    writes behind the pass on threads of their own
#   single           the same pinned to one processor (taskset), where it
#                    runs its single-thread loop: large buffered system
#                    calls, all on the one thread
#   --plain          quelvara-repair --plain: one system call per 32760-byte
#                    read and per chunk write, no buffering under them
#   cat              cat IN > OUT
#   dos2unix         dos2unix -f -n IN OUT
#   dd               a plain copy that reads 32760 and writes 32757 bytes a
#                    call, as --plain does: the floor for --plain
# and the CPU time (user + system) of quelvara-repair beside its wall time.
# It also prints what the pass alone does in memory (bench/scan_bench.cc).
#
#   bash bench/run.sh
#
# Environment:
#   QUELVARA_REPAIR  the tool to time (default: a Release build made here,
#                    in build-release/)
#   BENCH_SIZES      sizes of the timed inputs in MiB (default "256 1024")
#   BENCH_ROUNDS     rounds; each runs every command once per input (default 5)
#   BENCH_MP3_MB     size of the MP3 in MB, 0 to leave it out (default 100)
#   TMPDIR           where the inputs and outputs go (default /tmp); all is
#                    removed at the end
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sizes=${BENCH_SIZES:-256 1024}
rounds=${BENCH_ROUNDS:-5}
mp3mb=${BENCH_MP3_MB:-100}
for tool in hyperfine dos2unix perl c++ taskset; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/setup.sh)" >&2; exit 2; }
done
if [ "$mp3mb" -gt 0 ]; then
  for tool in sox lame; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/setup.sh)" >&2; exit 2; }
  done
fi
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is missing (bash scripts/setup.sh)" >&2; exit 2; }

# The disk: every input, twice over for the largest (its input and one
# command's output), the 64 MiB memory input and the MP3 with its copies.
need=64
largest=0
for mib in $sizes; do
  need=$((need + 2 * mib))
  [ "$mib" -gt "$largest" ] && largest=$mib
done
need=$((need + 2 * largest + 4 * mp3mb + 256))
place=${TMPDIR:-/tmp}
free=$(df --output=avail -m "$place" | tail -1 | tr -d ' ')
if [ "$free" -lt "$need" ]; then
  echo "bench: $place has $free MiB free; the run needs about $need MiB" >&2
  exit 2
fi

echo "Building quelvara-repair and the engine (Release) in build-release/ ..."
cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUELVARA_BUILD_UI=OFF -DQUELVARA_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build-release" -j4 --target quelvara-repair quelvara_scan_bench >/dev/null
repair=${QUELVARA_REPAIR:-$root/build-release/cli/quelvara-repair}
repair=$(cd "$(dirname "$repair")" && pwd)/$(basename "$repair")

work=$(mktemp -d "$place/quelvara-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
scan=$root/build-release/bench/quelvara_scan_bench
# The one processor the single-thread form runs on: the first this run may use.
cpu=$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')
echo "Processors: $(nproc) (the single-thread form runs on processor $cpu)"
echo "The pass alone, on bytes in memory:"
"$scan" 256 | sed 's/^/  /'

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
inputs=()
for mib in $sizes; do
  make_random "$mib" >"$work/random$mib.mp3"
  make_text "$mib" >"$work/text$mib.mp3"
  inputs+=("random$mib" "text$mib")
done
make_random 64 >"$work/random64m.mp3"

# Each round times, for each input, the commands one after the other.
# Before each run the outputs of the last one are removed and the disk is
# flushed, so that every command writes a new file and none pays for the
# writing back or the freeing of another's output.
for input in "${inputs[@]}"; do
  file=$work/$input.mp3
  fix=$work/$input-fix.mp3
  copy=$work/$input.cat.out
  converted=$work/$input.dos2unix.out
  blocks=$work/$input.dd.out
  echo "Timing $input.mp3 ($rounds rounds) ..."
  for round in $(seq "$rounds"); do
    hyperfine --style none --runs 1 \
      --prepare "rm -f '$fix' '$copy' '$converted' '$blocks'; sync" \
      --export-json "$work/$input.$round.json" \
      -n quelvara-repair "'$repair' '$file' >/dev/null" \
      -n single "taskset -c $cpu '$repair' '$file' >/dev/null" \
      -n plain "'$repair' --plain '$file' >/dev/null" \
      -n cat "cat '$file' > '$copy'" \
      -n dos2unix "dos2unix -q -f -n '$file' '$converted'" \
      -n dd "dd if='$file' of='$blocks' ibs=32760 obs=32757 status=none" >/dev/null
  done
  # The repairs must agree byte for byte.
  dos2unix -q -f -n "$file" "$converted"
  "$repair" --plain "$file" >/dev/null
  mv "$fix" "$copy"
  taskset -c "$cpu" "$repair" "$file" >/dev/null
  mv "$fix" "$blocks"
  "$repair" "$file" >/dev/null
  if ! cmp -s "$fix" "$converted" || ! cmp -s "$fix" "$copy" || ! cmp -s "$fix" "$blocks"; then
    echo "bench: quelvara-repair, its single-thread form, --plain and dos2unix disagree on $input.mp3" >&2
    exit 1
  fi
  rm -f "$fix" "$copy" "$converted" "$blocks"
done

echo
echo "Wall time in seconds, median of $rounds alternating rounds; ratios to cat (and --plain to dd) in the same rounds:"
perl -MJSON::PP -e '
  my ($work, $rounds, @inputs) = @ARGV;
  sub median { my @s = sort { $a <=> $b } @_; my $n = @s;
               $n % 2 ? $s[$n / 2] : ($s[$n / 2 - 1] + $s[$n / 2]) / 2 }
  printf "  %-11s %7s %7s %7s %7s %8s %7s | %7s %7s %7s %7s | %9s | %s\n", "input", "repair",
         "single", "--plain", "cat", "dos2unix", "dd", "repair", "single", "--plain", "vs dd",
         "repair CPU", "repair vs dos2unix";
  for my $input (@inputs) {
    my (%times, %cpu);
    for my $round (1 .. $rounds) {
      local $/;
      open(my $f, "<", "$work/$input.$round.json") or die;
      for my $r (@{ decode_json(<$f>)->{results} }) {
        push @{ $times{$r->{command}} }, @{ $r->{times} };
        push @{ $cpu{$r->{command}} }, $r->{user} + $r->{system};
      }
    }
    my ($q, $s, $p, $c, $d, $b) = map { median(@{ $times{$_} }) }
                                  qw(quelvara-repair single plain cat dos2unix dd);
    my $qc = median(@{ $cpu{"quelvara-repair"} });
    printf "  %-11s %7.3f %7.3f %7.3f %7.3f %8.3f %7.3f | %6.2fx %6.2fx %6.2fx %6.2fx | %7.3f s | %.1fx faster\n",
           $input, $q, $s, $p, $c, $d, $b, $q / $c, $s / $c, $p / $c, $p / $b, $qc, $d / $q;
  }' "$work" "$rounds" "${inputs[@]}"

# Peak memory (maximum resident set size) of a command, in KiB.
peak_kib() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'
}

echo
echo "Peak memory (maximum resident set size):"
printf "  %-11s %16s %12s %12s %12s %12s\n" "input" "quelvara-repair" "single" "--plain" "--check" "--mp3"
for input in random64m $(for mib in $sizes; do echo "random$mib text$mib"; done); do
  file=$work/$input.mp3
  fix=$work/$input-fix.mp3
  q=$(peak_kib "$repair" "$file"); rm -f "$fix"
  s=$(peak_kib taskset -c "$cpu" "$repair" "$file"); rm -f "$fix"
  p=$(peak_kib "$repair" --plain "$file"); rm -f "$fix"
  # --check ends with status 1 for a damaged file.
  k=$(peak_kib "$repair" --check "$file" || true)
  # Above the restoration's size bound --mp3 gets the plain repair too.
  m=$(peak_kib "$repair" -q --mp3 "$file"); rm -f "$fix"
  printf "  %-11s %12d KiB %8d KiB %8d KiB %8d KiB %8d KiB\n" "$input" "$q" "$s" "$p" "$k" "$m"
done
rm -f "$work"/random*.mp3 "$work"/text*.mp3

[ "$mp3mb" -gt 0 ] || exit 0

# An MP3 of noise at 320 kbit/s, about $mp3mb MB, and its damaged copy: a
# CR before every LF.
echo
echo "Making a ${mp3mb} MB MP3 (sox noise, lame at 320 kbit/s) ..."
seconds=$(( mp3mb * 1000000 / 40000 ))
sox -q -n -r 44100 -c 2 -b 16 -t wav - synth "$seconds" whitenoise vol 0.3 2>/dev/null |
  lame --quiet -b 320 -q 9 - "$work/song.orig"
perl -pe 'BEGIN { binmode STDIN; binmode STDOUT } s/\n/\r\n/g' <"$work/song.orig" >"$work/song.mp3"
song=$work/song.mp3
fix=$work/song-fix.mp3
mp3rounds=$(( rounds < 3 ? rounds : 3 ))
for round in $(seq "$mp3rounds"); do
  hyperfine --style none --runs 1 --prepare "rm -f '$fix'; sync" \
    --export-json "$work/song.$round.json" \
    -n mp3-aware "'$repair' --mp3 -q '$song' >/dev/null" \
    -n quelvara-repair "'$repair' '$song' >/dev/null" \
    -n plain-option "'$repair' --plain '$song' >/dev/null" \
    -n single "taskset -c $cpu '$repair' '$song' >/dev/null" >/dev/null
done
"$repair" --mp3 -q "$song" >/dev/null 2>&1
if cmp -s "$fix" "$work/song.orig"; then same="the original, byte for byte"; else same="not the original"; fi
m=$(peak_kib "$repair" --mp3 -q "$song"); rm -f "$fix"
q=$(peak_kib "$repair" "$song"); rm -f "$fix"
o=$(peak_kib "$repair" --plain "$song"); rm -f "$fix"
echo "MP3-aware repair of a $(( $(stat -c %s "$song") / 1000000 )) MB MP3 ($mp3rounds alternating rounds, median):"
perl -MJSON::PP -e '
  my ($work, $rounds) = @ARGV;
  sub median { my @s = sort { $a <=> $b } @_; my $n = @s;
               $n % 2 ? $s[$n / 2] : ($s[$n / 2 - 1] + $s[$n / 2]) / 2 }
  my %times;
  for my $round (1 .. $rounds) {
    local $/;
    open(my $f, "<", "$work/song.$round.json") or die;
    for my $r (@{ decode_json(<$f>)->{results} }) { push @{ $times{$r->{command}} }, @{ $r->{times} } }
  }
  my ($m, $q, $o, $p) = map { median(@{ $times{$_} }) } ("mp3-aware", "quelvara-repair", "plain-option", "single");
  printf "  --mp3 %.3f s, the default (which restores it too) %.3f s, --plain %.3f s, the default on one processor %.3f s: --mp3 takes %.0fx the plain repair\n",
         $m, $q, $o, $p, $m / $o;' "$work" "$mp3rounds"
bound=$(( 2 * $(stat -c %s "$song") / 1024 + 32 * 1024 ))
echo "  peak memory: --mp3 $m KiB, the default $q KiB, --plain $o KiB (bound: 2x the file + 32 MiB = $bound KiB); the --mp3 copy is $same"
