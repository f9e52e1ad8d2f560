#!/usr/bin/env bash
# Times a repair in the window against the same repair by quelvara-repair, on
# one damaged input of 1 GiB, alternating the two, and prints the median of
# each. The window runs on a virtual X server of its own and is driven with
# xdotool as a user would drive it: the clock starts when Enter is pressed in
# the file dialog and stops when the message box appears. Each copy the window
# writes is compared with the tool's.
#
#   bash bench/window_vs_cli.sh
#
# Environment:
#   QUELVARA_WINDOW  the window program (default: a Release build made here,
#                    in build-release-window/, with QUELVARA_REPAIR beside it)
#   QUELVARA_REPAIR  the command-line tool (default: the same build's)
#   BENCH_MIB        size of the input in MiB (default 1024)
#   BENCH_ROUNDS     rounds; each times the window once and the tool once
#                    (default 5)
#   TMPDIR           where the input and the copies go (default /tmp); about
#                    three times the input's size is needed there
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mib=${BENCH_MIB:-1024}
rounds=${BENCH_ROUNDS:-5}
for tool in Xvfb xdotool perl cmp; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/setup.sh)" >&2; exit 2; }
done

window=${QUELVARA_WINDOW:-}
repair=${QUELVARA_REPAIR:-}
if [ -z "$window" ] || [ -z "$repair" ]; then
  echo "Building quelvara and quelvara-repair (Release) in build-release-window/ ..."
  cmake -S "$root" -B "$root/build-release-window" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUELVARA_BUILD_TESTS=OFF >/dev/null
  cmake --build "$root/build-release-window" --parallel 6 --target quelvara quelvara-repair >/dev/null
  window=${window:-$root/build-release-window/ui/quelvara}
  repair=${repair:-$root/build-release-window/cli/quelvara-repair}
fi
window=$(realpath "$window")
repair=$(realpath "$repair")

work=$(mktemp -d "${TMPDIR:-/tmp}/quelvara-window-bench.XXXXXX")
xvfb_pid=
app_pid=
cleanup() {
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then kill "$app_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null; then kill "$xvfb_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

need=$((3 * mib + 256))
free_mib=$(( $(df -Pk "$work" | awk 'NR == 2 { print $4 }') / 1024 ))
[ "$free_mib" -ge "$need" ] || { echo "bench: $need MiB needed in $work, $free_mib free" >&2; exit 2; }

wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.01
  done
}
now() { date +%s.%N; }
windows_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true; }

# Random bytes in which every LF has had a CR put before it, at least $1 MiB.
echo "Making a $mib MiB input in $work ..."
input="$work/input.mp3"
copy="$work/input-fix.mp3"
perl -e '
  my $left = shift() * 1048576;
  open(my $in, "<:raw", "/dev/urandom") or die;
  binmode STDOUT;
  while ($left > 0) {
    read($in, my $block, 1048576) == 1048576 or die;
    $block =~ s/\n/\r\n/g;
    print $block;
    $left -= length $block;
  }' "$mib" >"$input"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_for 10 test -s "$work/display" || { echo "bench: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM=xcb LANG=C.UTF-8 LC_ALL=C.UTF-8 LANGUAGE=
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

title="Selecciona l'arxiu que vols reparar"
main_window() { [ "$(windows_named Quelvara | wc -l)" -ge 1 ]; }
dialog_open() { [ "$(windows_named "$title" | wc -l)" -ge 1 ]; }
two_windows() { [ "$(windows_named Quelvara | wc -l)" -ge 2 ]; }
one_window() { [ "$(windows_named Quelvara | wc -l)" -eq 1 ]; }
ended() { ! kill -0 "$app_pid" 2>/dev/null; }

# One repair in the window; prints the seconds from Enter to the message.
time_window() {
  rm -f "$copy"
  (cd "$work" && exec "$window") >"$work/window.log" 2>&1 &
  app_pid=$!
  wait_for 15 main_window || { echo "bench: the window did not appear" >&2; exit 1; }
  local win
  win=$(windows_named Quelvara | head -n1)
  xdotool mousemove --window "$win" 48 20 click 1
  wait_for 15 dialog_open || { echo "bench: the file dialog did not open" >&2; exit 1; }
  xdotool windowfocus --sync "$(windows_named "$title" | head -n1)" 2>/dev/null || true
  sleep 0.3
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 20 "$input"
  sleep 0.2
  local start end
  start=$(now)
  xdotool key Return
  wait_for 600 two_windows || { echo "bench: no message after the repair" >&2; exit 1; }
  end=$(now)
  # Dismiss the message, then end the program as a user does: Enter on the
  # button opens the dialog, Escape cancels it.
  xdotool windowfocus --sync "$(windows_named Quelvara | grep -vx "$win" | head -n1)" 2>/dev/null || true
  xdotool key Return
  wait_for 15 one_window || { echo "bench: the message did not close" >&2; exit 1; }
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  xdotool key Return
  wait_for 15 dialog_open || { echo "bench: the dialog did not open again" >&2; exit 1; }
  xdotool windowfocus --sync "$(windows_named "$title" | head -n1)" 2>/dev/null || true
  xdotool key Escape
  wait_for 15 ended || { echo "bench: the window did not end" >&2; exit 1; }
  wait "$app_pid" || true
  app_pid=
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

time_cli() {
  rm -f "$copy"
  local start end
  start=$(now)
  "$repair" "$input" </dev/null >/dev/null 2>&1
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/window.times"
: >"$work/cli.times"
for round in $(seq 1 "$rounds"); do
  c=$(time_cli)
  mv "$copy" "$work/cli-copy.mp3"
  w=$(time_window)
  cmp -s "$copy" "$work/cli-copy.mp3" || { echo "bench: the window's copy differs from the tool's" >&2; exit 1; }
  rm -f "$work/cli-copy.mp3"
  printf 'round %d: window %.2f s, quelvara-repair %.2f s\n' "$round" "$w" "$c"
  echo "$w" >>"$work/window.times"
  echo "$c" >>"$work/cli.times"
done

w=$(median <"$work/window.times")
c=$(median <"$work/cli.times")
printf 'median of %d rounds on %d MiB: window %.2f s, quelvara-repair %.2f s (window / tool = %.2f)\n' \
  "$rounds" "$mib" "$w" "$c" "$(awk -v w="$w" -v c="$c" 'BEGIN { print w / c }')"
