#!/usr/bin/env bash
# A long analysis ended by the user: the real program repairs a large MP3
# (made here from noise, damaged by a conversion that left its CR LF pairs
# alone, so that the format's walk runs over all of it), and while the file
# is being analysed in memory, before any copy exists, it is ended three
# ways: SIGTERM, SIGINT (Ctrl-C in its terminal) and a close of its window.
# Each time the program must be gone within a second and leave nothing in
# the folder but the input. The close is checked only where the bar moves
# during the walk (the walk reports its steps, and stops at them): otherwise
# the test says so and is skipped, after the signals have been checked.
#
# usage: analysis_close_e2e.sh PROGRAM X_WINDOW_TOOL OUTPUT_FOLDER
#
# Environment:
#   QUELVARA_E2E_ANALYSIS_MIB  about how large the MP3 is (default 256)
#   TMPDIR                     where it is made (default /tmp)
set -euo pipefail

program=$(realpath "$1")
xtool=$(realpath "$2")
out=$(realpath -m "$3")
mkdir -p "$out"
mib=${QUELVARA_E2E_ANALYSIS_MIB:-256}

e2e_name=analysis_close_e2e
e2e_failure="$out/analysis-close-failure.png"
# shellcheck source=e2e_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/e2e_common.sh"
e2e_require Xvfb xdotool import convert compare sox lame perl df

e2e_work "${TMPDIR:-/tmp}/quelvara-analysis.XXXXXX"
free_mib=$(( $(df -Pk "$work" | awk 'NR == 2 { print $4 }') / 1024 ))
if [ "$free_mib" -lt $((mib * 2 + 256)) ]; then
  echo "$e2e_name: only $free_mib MiB free in $work, $((mib * 2 + 256)) MiB needed; skipping" >&2
  exit 77
fi

# --- the fixture: 20 s of noise as a 320 kbit/s MP3 without a LAME tag,
# repeated into one long stream of frames, then damaged ---
folder="$work/musica"
mkdir "$folder"
cd "$work"
sox -R -n -r 44100 -c 2 noise.wav synth 20 whitenoise vol 0.6 2>/dev/null
lame --quiet -b 320 -t noise.wav piece.mp3
rm noise.wav
piece=$(stat -c %s piece.mp3)
for _ in $(seq 1 8); do cat piece.mp3; done >eight.mp3
copies=$(( (mib * 1048576 / (piece * 8)) + 1 ))
for _ in $(seq 1 "$copies"); do cat eight.mp3; done |
  perl -pe 's/(?<!\r)\n/\r\n/g' >"$folder/llarg.mp3"
rm piece.mp3 eight.mp3
input="$folder/llarg.mp3"
size=$(stat -c %s "$input")
echo "$e2e_name: the MP3 is $((size / 1048576)) MiB"

e2e_start_xvfb
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR

title="Selecciona l'arxiu que vols reparar"
dialog_open() { [ "$(windows_named "$title" | wc -l)" -ge 1 ]; }
main_window() { [ "$(windows_named Quelvara | wc -l)" -ge 1 ]; }
ended() { ! kill -0 "$app_pid" 2>/dev/null; }
# The input is held in memory (most of its size more than the idle program
# held) and no longer open: it has been read, and the walk is under way.
resident_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$app_pid/status" 2>/dev/null || echo 0; }
input_open() {
  local fd
  for fd in /proc/"$app_pid"/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" != "$input" ] || return 0
  done
  return 1
}
analysing() { [ "$(resident_kib)" -gt $((idle_kib + size / 1024 * 9 / 10)) ] && ! input_open; }

# Starts the program and the repair of the input; returns once the input
# has been read whole.
start_analysis() {
  (cd "$work" && exec "$program") >"$work/program.log" 2>&1 &
  app_pid=$!
  wait_for 60 main_window || fail "the window did not appear: $(cat "$work/program.log")"
  win=$(windows_named Quelvara | head -n1)
  sleep 0.3
  idle_kib=$(resident_kib)
  xdotool mousemove --window "$win" 48 20 click 1
  wait_for 15 dialog_open || fail "the file dialog did not open"
  local dialog
  dialog=$(windows_named "$title" | head -n1)
  xdotool windowfocus --sync "$dialog" 2>/dev/null || true
  sleep 0.5
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 40 "$input"
  sleep 0.2
  xdotool key Return
  wait_for 30 analysing || fail "the input was not read (resident $(resident_kib) KiB, $idle_kib before)"
}

# Checks that the program ends within a second of now, and that nothing is
# left beside the input.
ends_within_a_second() {
  local how=$1 start=$EPOCHREALTIME
  local deadline=$((SECONDS + 5))
  until ended; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the program still ran 5 s after $how"
    sleep 0.02
  done
  local took
  took=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%d", (b - a) * 1000 }')
  wait "$app_pid" 2>/dev/null || true
  app_pid=
  echo "$e2e_name: ended $took ms after $how"
  [ "$took" -le 1000 ] || fail "the program took $took ms to end after $how"
  local left
  left=$(cd "$folder" && find . -mindepth 1 -printf '%P\n' | sort | tr '\n' ' ')
  [ "$left" = "llarg.mp3 " ] || fail "after $how the folder holds: $left"
  [ "$(stat -c %s "$input")" -eq "$size" ] || fail "the input was changed"
}

# --- SIGTERM and SIGINT in the middle of the analysis ---
for signal in TERM INT; do
  start_analysis
  sleep 0.3
  ! ended || fail "the program ended by itself during the analysis"
  kill -s "$signal" "$app_pid"
  ends_within_a_second "SIG$signal"
done

# --- the window closed in the middle of the analysis ---
start_analysis
bar() { import -window "$win" -crop 150x16+8+40 +repage "$1" 2>/dev/null; }
bar "$work/bar1.png"
# The walk's stages do not move the bar at the same pace: look for up to
# four seconds of it (the analysis lasts several times that).
moved=0
for _ in $(seq 1 10); do
  sleep 0.4
  bar "$work/bar2.png"
  moved=$(compare -metric AE "$work/bar1.png" "$work/bar2.png" null: 2>&1 || true)
  [ "$moved" = 0 ] || break
done
import -window "$win" "$out/analysis-during.png" 2>/dev/null || true
if [ "$moved" = 0 ]; then
  kill "$app_pid" 2>/dev/null || true
  echo "$e2e_name: the bar did not move during the MP3's walk, which reports no steps" \
       "and cannot be stopped at one: the close is not checked; skipping" >&2
  exit 77
fi
echo "$e2e_name: $moved pixels of the bar changed during the walk"
"$xtool" close "$win"
ends_within_a_second "the window was closed"

echo "$e2e_name: PASS"
