#!/usr/bin/env bash
# The window's repair of a real MP3 damaged by a conversion that left the
# existing CR LF pairs alone: the copy must be the original, byte for byte,
# and an undamaged MP3 must come back as it was. Drives the real program on
# a virtual X server of its own: click, type the path, Enter, dismiss.
#
# usage: mp3_window_e2e.sh PROGRAM TOOL OUTPUT_FOLDER
set -euo pipefail

program=$(realpath "$1")
tool=$(realpath "$2")
out=$(realpath -m "$3")
mkdir -p "$out"

e2e_name=mp3_window_e2e
e2e_failure="$out/mp3-failure.png"
# shellcheck source=e2e_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/e2e_common.sh"
e2e_require Xvfb xdotool import cmp sox lame perl

e2e_work

# --- the fixture: a LAME-tagged CBR MP3 holding genuine CR LF pairs ---
cd "$work"
sox -R -n -r 44100 -c 2 noise.wav synth 8 whitenoise vol 0.6 2>/dev/null
lame --quiet --add-id3v2 --tt "$(printf 'una\r\ndues')" noise.wav original.mp3
genuine=$(perl -0777 -ne 'print scalar(() = /\r\n/g)' original.mp3)
[ "$genuine" -ge 2 ] || fail "the original holds $genuine CR LF pairs; change the fixture"
# The damage: a CR before every LF that has none, CR LF left alone.
perl -0777 -pe 's/(?<!\r)\n/\r\n/g' original.mp3 >damaged.mp3
! cmp -s original.mp3 damaged.mp3 || fail "the conversion changed nothing"
# The fixture is one the format-aware repair restores exactly.
"$tool" -q --mp3 -o check.mp3 damaged.mp3 >/dev/null
cmp -s original.mp3 check.mp3 || fail "quelvara-repair --mp3 does not restore this fixture exactly"
# The plain repair does not: the test would prove nothing otherwise.
"$tool" -q --plain -o plain.mp3 damaged.mp3 >/dev/null
! cmp -s original.mp3 plain.mp3 || fail "the plain repair already gives the original back"
cp original.mp3 undamaged.mp3

# --- a virtual X server ---
e2e_start_xvfb
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

"$program" >"$work/program.log" 2>&1 &
app_pid=$!
main_window() { [ "$(windows_named Quelvara | wc -l)" -ge 1 ]; }
# Slow to come up on a loaded machine: a minute before giving up.
wait_for 60 main_window || fail "the window did not appear: $(cat "$work/program.log")"
win=$(windows_named Quelvara | head -n1)
sleep 0.3

title="Selecciona l'arxiu que vols reparar"
dialog_open() { [ "$(windows_named "$title" | wc -l)" -ge 1 ]; }
two_boxes() { [ "$(windows_named Quelvara | wc -l)" -ge 2 ]; }
one_window() { [ "$(windows_named Quelvara | wc -l)" -eq 1 ]; }

# Repairs $1 through the window, as a person would.
repair_in_window() {
  local input=$1 shot=$2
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
  wait_for 30 two_boxes || fail "no message after repairing $input"
  local box
  box=$(windows_named Quelvara | grep -vx "$win" | head -n1)
  sleep 0.3
  import -window root "$out/$shot" 2>/dev/null || true
  xdotool windowfocus --sync "$box" 2>/dev/null || true
  xdotool key Return
  wait_for 10 one_window || fail "the message box did not close"
}

repair_in_window "$work/damaged.mp3" mp3-damaged-message.png
[ -f "$work/damaged-fix.mp3" ] || fail "no copy of damaged.mp3"
cmp "$work/original.mp3" "$work/damaged-fix.mp3" || fail "the window's copy differs from the original"

repair_in_window "$work/undamaged.mp3" mp3-undamaged-message.png
[ -f "$work/undamaged-fix.mp3" ] || fail "no copy of undamaged.mp3"
cmp "$work/undamaged.mp3" "$work/undamaged-fix.mp3" || fail "the copy of an undamaged MP3 differs from it"

echo "mp3_window_e2e: ok ($genuine genuine CR LF pairs given back)"
