# What the end-to-end window tests share: sourced by each of them after it
# sets `e2e_name` (the name its messages start with) and `e2e_failure`
# (where a screenshot goes when it fails).

# Skips the test (status 77) unless every tool named is installed.
e2e_require() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "$e2e_name: $tool is not installed (scripts/setup.sh installs it); skipping" >&2
      exit 77
    fi
  done
}

# A work folder (made by `mktemp -d "$@"`), removed at the end with the
# program and the X server, if they still run.
e2e_work() {
  work=$(mktemp -d "$@")
  xvfb_pid=
  app_pid=
  trap e2e_cleanup EXIT
}
e2e_cleanup() {
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then kill "$app_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null; then kill "$xvfb_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}

fail() {
  echo "$e2e_name: FAIL: $*" >&2
  if [ -n "${DISPLAY:-}" ]; then import -window root "$e2e_failure" 2>/dev/null || true; fi
  exit 1
}

# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# The visible windows whose title is exactly $1, one id a line.
windows_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true; }

# A virtual X server of $1 (WxH, default 1024x768) on a free display number
# chosen by the server, for the program to use in a UTF-8 locale. Servers
# of tests run side by side start one at a time: two that look for a free
# number at once can both take the same one, and a program then reaches
# the other test's server or none.
e2e_start_xvfb() {
  exec 9>"${TMPDIR:-/tmp}/quelvara-e2e-xvfb.lock"
  flock -w 60 9 || fail "another test's X server kept the start-up lock"
  Xvfb -displayfd 3 -screen 0 "${1:-1024x768}x24" -nolisten tcp \
    3>"$work/display" 9>&- >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  wait_for 10 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  # Ready once it answers on its display.
  wait_for 10 xdpyinfo -display ":$(head -n1 "$work/display")" >/dev/null 2>&1 ||
    fail "Xvfb does not answer: $(cat "$work/xvfb.log")"
  flock -u 9
  exec 9>&-
  export DISPLAY=":$(head -n1 "$work/display")"
  export QT_QPA_PLATFORM=xcb
  export LANG=C.UTF-8 LC_ALL=C.UTF-8 LANGUAGE=
  e2e_map_letters
}

# Gives the accented letters the tests type keys of their own in the
# server's keymap. Without them xdotool binds a spare key for each such
# letter just while it types it, and a program slow to hear of the new
# keymap (on a loaded machine) gets no letter at all.
e2e_map_letters() {
  command -v xmodmap >/dev/null || return 0
  local letters=(agrave egrave eacute iacute ograve oacute uacute idiaeresis udiaeresis ccedilla
                 periodcentered)
  local upper=(Agrave Egrave Eacute Iacute Ograve Oacute Uacute Idiaeresis Udiaeresis Ccedilla
               periodcentered)
  local free
  mapfile -t free < <(xmodmap -pke | awk 'NF == 3 && $2 > 8 { print $2 }')
  local i
  for ((i = 0; i < ${#letters[@]} && i < ${#free[@]}; i++)); do
    xmodmap -e "keycode ${free[i]} = ${letters[i]} ${upper[i]}" 2>/dev/null || true
  done
}
