#!/usr/bin/env bash
# Several files chosen at once in the real program's file dialog, on a
# virtual X server: the folder's path typed and Enter (the dialog opens it),
# then the files' names in quotes and Enter. One box must give the run's
# totals and name the copy with a note; each copy must be what a run of the
# file alone gives. Screenshots of the dialog and of the box are left in the
# output folder.
#
# usage: several_files_e2e.sh PROGRAM TOOL OUTPUT_FOLDER
set -euo pipefail

program=$(realpath "$1")
tool=$(realpath "$2")
out=$(realpath -m "$3")
mkdir -p "$out"

e2e_name=several_files_e2e
e2e_failure="$out/several-failure.png"
# shellcheck source=e2e_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/e2e_common.sh"
e2e_require Xvfb xdotool import cmp perl head

e2e_work

# --- three inputs: damaged text, an undamaged one, and bytes of no known
# format whose conversion left their CR LF pairs alone (the plain repair may
# take out genuine CRs: the box names it) ---
folder="$work/discos"
mkdir "$folder"
for i in $(seq 1 2000); do printf 'linia %d\r\n' "$i"; done >"$folder/notes.mp3"
printf 'sense salts de linia' >"$folder/net.mp3"
head -c 1048576 /dev/urandom | perl -0777 -pe 's/(?<!\r)\n/\r\n/g' >"$folder/dades.bin"
names=(dades.bin net.mp3 notes.mp3)
for name in "${names[@]}"; do
  cp "$folder/$name" "$work/$name"
  (cd "$work" && "$tool" -q "$name" >/dev/null)  # the copy of each run alone
done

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

xdotool mousemove --window "$win" 48 20 click 1
wait_for 15 dialog_open || fail "the file dialog did not open"
dialog=$(windows_named "$title" | head -n1)
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
sleep 0.5
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 40 "$folder"
xdotool key Return
sleep 0.5
# The names in quotes, dades.bin among them though the list shows MP3s.
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 40 "\"${names[0]}\" \"${names[1]}\" \"${names[2]}\""
sleep 0.5
import -window "$dialog" "$out/several-dialog.png"
xdotool key Return

wait_for 30 two_boxes || fail "no message after the run"
box=$(windows_named Quelvara | grep -vx "$win" | head -n1)
sleep 0.3
import -window root "$out/several-message.png"
xdotool windowfocus --sync "$box" 2>/dev/null || true
xdotool key Return
wait_for 10 one_window || fail "the message box did not close"

for name in "${names[@]}"; do
  stem=${name%.*}
  copy=$(cd "$work" && ls -- "$stem"-fix* 2>/dev/null | head -n1)
  [ -n "$copy" ] || fail "the tool made no copy of $name"
  [ -f "$folder/$copy" ] || fail "the window made no copy $copy of $name"
  cmp "$work/$copy" "$folder/$copy" || fail "the window's $copy differs from the tool's"
  cmp "$work/$name" "$folder/$name" || fail "$name was changed"
done

xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key Return
wait_for 15 dialog_open || fail "the dialog did not open again"
# On a loaded machine the key can come before the dialog takes the focus:
# focused first, and Escape pressed again while the dialog stays open.
dialog=$(windows_named "$title" | head -n1)
ended() { ! kill -0 "$app_pid" 2>/dev/null; }
for attempt in 1 2 3; do
  xdotool windowfocus --sync "$dialog" 2>/dev/null || true
  sleep 0.3
  xdotool key Escape
  wait_for 10 ended && break
  dialog_open || break
done
wait_for 10 ended || fail "the program did not end after the dialog was cancelled"
app_pid=

echo "$e2e_name: PASS (screenshots in $out)"
