#!/usr/bin/env bash
# Runs the real program on a virtual X server of its own and starts the
# repair of a large file (sparse, so that it costs little disk to make).
# While the job runs, the window must go on answering: it answers a
# _NET_WM_PING as a window manager sends it, it redraws itself after being
# moved half off the screen and back, and its progress bar moves. Then the
# window is closed mid-job: the program must end with status 0, without a
# message, leaving neither a copy nor a temporary file in the folder, and the
# copy an earlier repair left there untouched. Screenshots of the window
# during the job are left in the output folder.
#
# usage: long_job_e2e.sh PROGRAM X_WINDOW_TOOL OUTPUT_FOLDER
#
# Environment:
#   QUELVARA_E2E_MIB  size of the input in MiB (default 3072)
#   TMPDIR            where the input and the job's output go (default /tmp);
#                     the size of the input must be free there
set -euo pipefail

program=$(realpath "$1")
xtool=$(realpath "$2")
out=$(realpath -m "$3")
mkdir -p "$out"
mib=${QUELVARA_E2E_MIB:-3072}

e2e_name=long_job_e2e
e2e_failure="$out/long-job-failure.png"
# shellcheck source=e2e_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/e2e_common.sh"
e2e_require Xvfb xdotool import convert compare cmp truncate df

e2e_work "${TMPDIR:-/tmp}/quelvara-long-job.XXXXXX"

# The job writes up to the input's size before it is stopped; keep 256 MiB
# more for everything else.
free_mib=$(( $(df -Pk "$work" | awk 'NR == 2 { print $4 }') / 1024 ))
if [ "$free_mib" -lt $((mib + 256)) ]; then
  echo "long_job_e2e: only $free_mib MiB free in $work, $((mib + 256)) MiB needed" \
       "(set TMPDIR or QUELVARA_E2E_MIB); skipping" >&2
  exit 77
fi

# Pixels that differ between the same rectangle ($3, as WxH+X+Y) of two
# screenshots.
differing_pixels() {
  convert "$1" -crop "$3" +repage "$work/a.png"
  convert "$2" -crop "$3" +repage "$work/b.png"
  compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1 || true
}

# --- a virtual X server ---
e2e_start_xvfb
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR

# --- a large damaged input and the copy an earlier repair left ---
folder="$work/music"
mkdir "$folder"
input="$folder/long.mp3"
copy="$folder/long-fix.mp3"
printf 'ID3\r\n\000\r\r\nX\r' >"$input"
truncate -s "${mib}M" "$input"
printf 'an earlier copy\r\n' >"$copy"
cp "$copy" "$work/earlier"

(cd "$work" && exec "$program") >"$work/program.log" 2>&1 &
app_pid=$!
main_window() { [ "$(windows_named Quelvara | wc -l)" -ge 1 ]; }
# Slow to come up on a loaded machine: a minute before giving up.
wait_for 60 main_window || fail "the window did not appear: $(cat "$work/program.log")"
win=$(windows_named Quelvara | head -n1)
sleep 0.3
eval "$(xdotool getwindowgeometry --shell "$win")"
home_x=$X
home_y=$Y

# The window answers before any job, or the checks below prove nothing.
"$xtool" ping "$win" 5000 >/dev/null || fail "the idle window did not answer a ping"

# --- start the job: click, type the path, Enter ---
title="Selecciona l'arxiu que vols reparar"
dialog_open() { [ "$(windows_named "$title" | wc -l)" -ge 1 ]; }
xdotool mousemove --window "$win" 48 20 click 1
wait_for 15 dialog_open || fail "the file dialog did not open"
dialog=$(windows_named "$title" | head -n1)
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
sleep 0.5
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 30 "$input"
sleep 0.2
xdotool key Return

# The job has started once the program holds its copy open: an unnamed file
# in the folder (shown as "#N (deleted)"), or a named temporary file where
# the file system has no unnamed ones. The descriptor stands for it.
temporary() {
  local fd target
  for fd in /proc/"$app_pid"/fd/*; do
    target=$(readlink "$fd" 2>/dev/null) || continue
    case "$target" in
      "$folder"/*" (deleted)" | "$folder"/.*.tmp) echo "$fd"; return ;;
    esac
  done
}
job_started() { [ -n "$(temporary)" ]; }
wait_for 20 job_started || fail "no copy held open: the job did not start"
tmp=$(temporary)
past_start() { [ "$(stat -L -c %s "$tmp" 2>/dev/null || echo 0)" -gt $((mib * 1048576 / 20)) ]; }
wait_for 20 past_start || fail "the job did not get past 5 %"

# --- the window answers during the job ---
ms=$("$xtool" ping "$win" 2000) || fail "the window did not answer a ping during the job"
echo "long_job_e2e: ping answered in $ms ms during the job"
import -window "$win" "$out/long-job-during.png"

xdotool windowmove "$win" -150 "$home_y"
sleep 0.3
xdotool windowmove "$win" "$home_x" "$home_y"
sleep 0.5
import -window "$win" "$out/long-job-moved.png"
eval "$(xdotool getwindowgeometry --shell "$win")"
[ "$X" = "$home_x" ] && [ "$Y" = "$home_y" ] || fail "the window is at $X,$Y, not back at $home_x,$home_y"
# The button's part of the window was off the screen: drawn again, it must
# look as it did before the move.
button=$(differing_pixels "$out/long-job-during.png" "$out/long-job-moved.png" 85x29+6+6)
[ "$button" = 0 ] || fail "$button pixels of the button differ after the move: the window did not redraw itself"
bar=$(differing_pixels "$out/long-job-during.png" "$out/long-job-moved.png" 150x16+8+40)
[ "$bar" != 0 ] || fail "the progress bar did not move during the job"
echo "long_job_e2e: the window redrew itself after the move; $bar pixels of the bar changed"

cmp -s "$copy" "$work/earlier" && [ -e "$tmp" ] ||
  fail "the job ended before the window was closed (machine too fast for $mib MiB: raise QUELVARA_E2E_MIB)"
ms=$("$xtool" ping "$win" 2000) || fail "the window did not answer a second ping during the job"

# --- close the window mid-job ---
"$xtool" close "$win"
ended() { ! kill -0 "$app_pid" 2>/dev/null; }
wait_for 15 ended || fail "the program did not end after its window was closed"
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status: $(cat "$work/program.log")"

left=$(cd "$folder" && find . -mindepth 1 -printf '%P\n' | sort | tr '\n' ' ')
[ "$left" = "long-fix.mp3 long.mp3 " ] || fail "the folder holds: $left"
cmp "$copy" "$work/earlier" || fail "the earlier copy was changed"
[ "$(stat -c %s "$input")" -eq $((mib * 1048576)) ] || fail "the input was changed"

echo "long_job_e2e: PASS (screenshots in $out)"
