#!/usr/bin/env bash
# Runs the real program on a virtual X server of its own and uses it as a
# person would: clicks the button, types a path into the file dialog, presses
# Enter, dismisses the message, checks the repaired file, then opens the
# dialog again with Enter, cancels it and checks that the program ends. Screenshots of the window, the
# dialog and the message are left in the output folder.
#
# usage: window_e2e.sh PROGRAM OUTPUT_FOLDER
set -euo pipefail

program=$(realpath "$1")
out=$(realpath "$2")
mkdir -p "$out"

e2e_name=window_e2e
e2e_failure="$out/quelvara-failure.png"
# shellcheck source=e2e_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/e2e_common.sh"
e2e_require Xvfb xdotool xprop import cmp

e2e_work

# --- a virtual X server on a free display number, chosen by the server ---
screen_w=1024
screen_h=768
e2e_start_xvfb "${screen_w}x${screen_h}"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR

# --- the damaged file, in a folder whose name is not ASCII ---
folder="$work/música"
mkdir "$folder"
input="$folder/cançó.mp3"
output="$folder/cançó-fix.mp3"
printf 'ID3\r\n\000\r\r\nX\r' >"$input"
printf 'ID3\n\000\r\nX\r' >"$work/expected"
cp "$input" "$work/original"

(cd "$work" && exec "$program") >"$work/program.log" 2>&1 &
app_pid=$!

main_window() { [ "$(windows_named Quelvara | wc -l)" -ge 1 ]; }
# Slow to come up on a loaded machine: a minute before giving up.
wait_for 60 main_window || fail "the window did not appear: $(cat "$work/program.log")"
win=$(windows_named Quelvara | head -n1)
sleep 0.3

eval "$(xdotool getwindowgeometry --shell "$win")"
[ "$WIDTH" = 163 ] && [ "$HEIGHT" = 66 ] || fail "window is ${WIDTH}x${HEIGHT}, not 163x66"
dx=$((X + WIDTH / 2 - screen_w / 2))
dy=$((Y + HEIGHT / 2 - screen_h / 2))
[ "${dx#-}" -le 2 ] && [ "${dy#-}" -le 2 ] || fail "window at $X,$Y is not centred"
import -window "$win" "$out/quelvara-start.png"

# What a window manager is told: a fixed size, a minimise and a close box but
# no maximise box, the caption, and the 32 x 32 icon.
props=$(xprop -id "$win" -notype WM_NAME WM_NORMAL_HINTS _MOTIF_WM_HINTS _NET_WM_ICON)
grep -qx 'WM_NAME = "Quelvara"' <<<"$props" || fail "caption is not Quelvara: $props"
grep -q 'program specified minimum size: 163 by 66' <<<"$props" || fail "no fixed minimum size"
grep -q 'program specified maximum size: 163 by 66' <<<"$props" || fail "no fixed maximum size"
motif=$(sed -n 's/^_MOTIF_WM_HINTS = //p' <<<"$props")
IFS=', ' read -r motif_flags motif_functions motif_decorations _ <<<"$motif"
(( motif_flags & 1 )) || fail "the window does not say which frame functions it offers: $motif"
(( motif_functions & 0x08 )) || fail "no minimise function: $motif"
(( motif_functions & 0x20 )) || fail "no close function: $motif"
(( ! (motif_functions & 0x10) )) || fail "a maximise function is offered: $motif"
(( ! (motif_decorations & 0x40) )) || fail "a maximise box is drawn: $motif"
grep -q 'Icon (32 x 32)' <<<"$props" || fail "the window has no 32 x 32 icon"

# --- a repair: click the button, type the path, press Enter ---
title="Selecciona l'arxiu que vols reparar"
dialog_open() { [ "$(windows_named "$title" | wc -l)" -ge 1 ]; }
two_boxes() { [ "$(windows_named Quelvara | wc -l)" -ge 2 ]; }
one_window() { [ "$(windows_named Quelvara | wc -l)" -eq 1 ]; }

# xdotool types a character missing from the keyboard map by remapping a
# spare key for a moment, and under load the program can read the key after
# the map has been put back. When the copy is missing because of that, the
# window has shown why and the button works again: the path is typed anew,
# at most five times in all (on a loaded machine three were seen to miss
# the same character each time).
attempt=1
while :; do
  xdotool mousemove --window "$win" 48 20 click 1
  wait_for 15 dialog_open || fail "the file dialog did not open"
  dialog=$(windows_named "$title" | head -n1)
  xdotool windowfocus --sync "$dialog" 2>/dev/null || true
  sleep 0.5
  [ "$attempt" -gt 1 ] || import -window "$dialog" "$out/quelvara-dialog.png"
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 60 "$input"
  sleep 0.2
  xdotool key Return

  wait_for 15 two_boxes || fail "no message after the repair"
  box=$(windows_named Quelvara | grep -vx "$win" | head -n1)
  sleep 0.3
  eval "$(xdotool getwindowgeometry --shell "$box")"
  dx=$((X + WIDTH / 2 - screen_w / 2))
  dy=$((Y + HEIGHT / 2 - screen_h / 2))
  [ "${dx#-}" -le 2 ] && [ "${dy#-}" -le 2 ] || fail "message box at $X,$Y (${WIDTH}x${HEIGHT}) is not centred"
  import -window root "$out/quelvara-message.png"
  xdotool windowfocus --sync "$box" 2>/dev/null || true
  xdotool key Return
  wait_for 10 one_window || fail "the message box did not close"

  [ ! -f "$output" ] || break
  [ "$attempt" -lt 5 ] || break
  echo "window_e2e: no copy after attempt $attempt (see quelvara-message.png); typing the path again" >&2
  cp "$out/quelvara-message.png" "$out/quelvara-message-attempt$attempt.png"
  attempt=$((attempt + 1))
done

[ -f "$output" ] || fail "no repaired copy at $output"
cmp "$work/expected" "$output" || fail "the repaired copy differs from what was expected"
cmp "$work/original" "$input" || fail "the chosen file was changed"
sleep 0.3
import -window "$win" "$out/quelvara-window.png"

# --- cancelling the dialog ends the program; the button, focused again,
# opens the dialog from the keyboard this time ---
xdotool windowfocus --sync "$win" 2>/dev/null || true
sleep 0.2
xdotool key Return
wait_for 15 dialog_open || fail "Enter on the focused button did not open the file dialog"
dialog=$(windows_named "$title" | head -n1)
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
sleep 0.3
xdotool key Escape
ended() { ! kill -0 "$app_pid" 2>/dev/null; }
wait_for 10 ended || fail "the program did not end after the dialog was cancelled"
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status"

echo "window_e2e: PASS (screenshots in $out)"
