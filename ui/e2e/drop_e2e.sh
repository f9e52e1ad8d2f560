#!/usr/bin/env bash
# Files and folders dropped on the real program's window, as a file manager
# drops them (XDND), on a virtual X server: a folder with subfolders, a link
# out of it and a FIFO, together with a file from elsewhere. Every regular
# file of the folder and the file must get the copy a run of the tool on it
# alone gives, beside it; nothing may be made through the link; one box says
# the run has ended. A screenshot of the box is left in the output folder.
#
# usage: drop_e2e.sh PROGRAM TOOL X_WINDOW_TOOL OUTPUT_FOLDER
set -euo pipefail

program=$(realpath "$1")
tool=$(realpath "$2")
xtool=$(realpath "$3")
out=$(realpath -m "$4")
mkdir -p "$out"

e2e_name=drop_e2e
e2e_failure="$out/drop-failure.png"
# shellcheck source=e2e_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/e2e_common.sh"
e2e_require Xvfb xdotool import cmp mkfifo

e2e_work

# --- a small library: nested folders, names that are not ASCII ---
library="$work/biblioteca"
outside="$work/fora"
mkdir -p "$library/àlbum u/disc 2" "$library/buida" "$outside"
printf 'ID3\r\n\000\r\r\nX\r' >"$library/àlbum u/pista 1.mp3"
for i in $(seq 1 500); do printf 'linia %d\r\n' "$i"; done >"$library/àlbum u/disc 2/notes.txt"
printf 'sense salts' >"$library/portada.jpg"
printf 'fora\r\n' >"$outside/fora.mp3"
ln -s "$outside" "$library/enllaç"
mkfifo "$library/canonada"
mkdir "$work/altres"
single="$work/altres/solt.mp3"
printf 'sol\r\n' >"$single"
# What the tool makes of each file alone, in a copy of the two folders.
mkdir "$work/expected"
cp -r "$library" "$work/altres" "$work/expected/"
rm "$work/expected/biblioteca/canonada" "$work/expected/biblioteca/enllaç"
find "$work/expected" -type f -printf '%P\n' | sort >"$work/inputs"
while IFS= read -r file; do
  (cd "$work/expected/$(dirname "$file")" && "$tool" -q -- "$(basename "$file")" >/dev/null 2>&1)
done <"$work/inputs"
# The copies the window must make, by path under the work folder.
find "$work/expected" -type f -printf '%P\n' | sort | comm -13 "$work/inputs" - >"$work/copies"
[ "$(wc -l <"$work/copies")" -eq 4 ] || fail "the tool made $(wc -l <"$work/copies") copies: $(cat "$work/copies")"

e2e_start_xvfb
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

"$program" >"$work/program.log" 2>&1 &
app_pid=$!
main_window() { [ "$(windows_named Quelvara | wc -l)" -ge 1 ]; }
two_boxes() { [ "$(windows_named Quelvara | wc -l)" -ge 2 ]; }
one_window() { [ "$(windows_named Quelvara | wc -l)" -eq 1 ]; }
# Slow to come up on a loaded machine: a minute before giving up.
wait_for 60 main_window || fail "the window did not appear: $(cat "$work/program.log")"
win=$(windows_named Quelvara | head -n1)
sleep 0.3

dismiss() {
  wait_for 30 two_boxes || fail "no message after the drop"
  local box
  box=$(windows_named Quelvara | grep -vx "$win" | head -n1)
  sleep 0.3
  import -window root "$out/$1"
  xdotool windowfocus --sync "$box" 2>/dev/null || true
  xdotool key Return
  wait_for 10 one_window || fail "the message box did not close"
}

"$xtool" drop "$win" "$library" "$single" || fail "the window did not take the drop"
dismiss drop-message.png

while IFS= read -r copy; do
  made="$work/$copy"
  [ -f "$made" ] || fail "no copy $made"
  cmp "$work/expected/$copy" "$made" || fail "the window's $copy differs from the tool's"
done <"$work/copies"
[ "$(ls "$outside")" = "fora.mp3" ] || fail "something was made through the link: $(ls "$outside")"

# A drop of a file that is not there makes no copy and says why.
"$xtool" drop "$win" "$work/no-hi-es.mp3" || fail "the window did not take the second drop"
dismiss drop-missing-message.png
[ -z "$(find "$work" -maxdepth 1 -name 'no-hi-es*')" ] || fail "a copy of a missing file"

echo "$e2e_name: PASS (screenshots in $out)"
