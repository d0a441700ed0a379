# Checks of the session launcher as installed, sourced by check_package.sh
# (which defines `check`). The launcher runs the installed swipedrag, on a
# private Xvfb, with tests/package/libinput first on PATH as the event source.
#   check_launcher LAUNCHER

stand_in_dir="$PWD/tests/package"

# Starts an Xvfb on a free display; sets xvfb_pid and xvfb_display.
start_xvfb() {
  local number_file="$work/displayfd.$RANDOM"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$number_file" 2>/dev/null &
  xvfb_pid=$!
  local tries
  for tries in $(seq 100); do
    if grep -q '^[0-9]' "$number_file" 2>/dev/null; then
      xvfb_display=":$(head -n1 "$number_file")"
      return 0
    fi
    sleep 0.1
  done
  echo "Xvfb did not start" >&2
  return 1
}

stop_xvfb() {
  kill -s "${1:-TERM}" "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
}

# Runs a command in the environment of a session on the test's display, with
# the stand-in tool. exec, so that a session_env started with & has the
# command's process id.
session_env() {
  exec env -i PATH="$stand_in_dir:/usr/bin:/bin" HOME="$work/home" \
    XDG_RUNTIME_DIR="$work/runtime" XDG_SESSION_TYPE=x11 DISPLAY="$xvfb_display" \
    SWIPEDRAG_TEST_DIR="$work" "$@"
}

starts() { [ -f "$work/starts" ] && wc -l <"$work/starts" || echo 0; }

# Waits up to $2 tenths of a second until command $1 succeeds.
wait_until() {
  local tries
  for tries in $(seq "$2"); do
    eval "$1" && return 0
    sleep 0.1
  done
  return 1
}

process_gone() { ! kill -0 "$1" 2>/dev/null || [ "$(ps -o stat= -p "$1")" = Z ]; }

enable_refused() {
  ! (session_env "$1" --enable) 2>/dev/null && test -s "$2"
}

check_launcher() {
  local launcher=$1
  work=$(mktemp -d)
  mkdir -p "$work/home" "$work/runtime"
  chmod 700 "$work/runtime"
  start_xvfb

  # --- it does not start where it must not ----------------------------------
  local name overrides status
  while IFS='|' read -r name overrides; do
    rm -f "$work/starts"
    status=0
    (session_env SWIPEDRAG_STAND_IN=idle env $overrides timeout 10 "$launcher") || status=$?
    check "launcher: $name: exits 0 at once without starting swipedrag" \
      test "$status:$(starts)" = "0:0"
  done <<'CASES'
in a Wayland session|XDG_SESSION_TYPE=wayland
without DISPLAY|-u DISPLAY
CASES

  # --- one per display, with and without XDG_RUNTIME_DIR ----------------------
  local runtime first first_swipedrag first_tool
  for runtime in "$work/runtime" ""; do
    rm -f "$work/starts"
    session_env SWIPEDRAG_STAND_IN=idle XDG_RUNTIME_DIR="$runtime" "$launcher" &
    first=$!
    wait_until '[ "$(starts)" -eq 1 ]' 50 || true
    status=0
    (session_env SWIPEDRAG_STAND_IN=idle XDG_RUNTIME_DIR="$runtime" timeout 10 "$launcher") || status=$?
    sleep 0.5  # time for a wrongly started second one to show
    check "launcher (XDG_RUNTIME_DIR='$runtime'): a second launch on the display exits 0 and starts nothing" \
      test "$status:$(starts)" = "0:1"
    first_swipedrag=$(pgrep -P "$first" -x swipedrag || true)
    first_tool=$(head -n1 "$work/starts" 2>/dev/null || true)
    kill -TERM "$first"
    status=0
    wait "$first" || status=$?
    check "launcher: SIGTERM ends it by SIGTERM (status $status)" test "$status" -eq 143
    check "launcher: SIGTERM ends swipedrag (${first_swipedrag:-not found}) and its tool (${first_tool:-not found})" \
      wait_until "[ -n '$first_swipedrag' ] && [ -n '$first_tool' ] && process_gone '$first_swipedrag' && process_gone '$first_tool'" 20
  done

  # --- how swipedrag's ends are answered ---------------------------------------
  rm -f "$work/starts"
  status=0
  (session_env SWIPEDRAG_STAND_IN=end timeout 20 "$launcher") || status=$?
  check "launcher: the event stream's end ends it with 0, without a restart" test "$status:$(starts)" = "0:1"

  rm -f "$work/starts"
  status=0
  (session_env SWIPEDRAG_STAND_IN=fatal timeout 60 "$launcher") 2>"$work/fatal.err" || status=$?
  check "launcher: after fatal stops it restarts swipedrag, gives up after the fifth, with 101 (status $status, $(starts) starts)" \
    test "$status:$(starts)" = "101:5"
  check "launcher: says that it gives up" grep -q 'giving up' "$work/fatal.err"

  # A killed X server leaves its socket file behind: the launcher must not
  # take that for a live display.
  rm -f "$work/starts"
  session_env SWIPEDRAG_STAND_IN=fatal "$launcher" 2>/dev/null &
  first=$!
  wait_until '[ "$(starts)" -ge 1 ]' 50 || true
  stop_xvfb KILL
  status=0
  wait_until "process_gone $first" 100 || kill "$first"
  wait "$first" || status=$?
  check "launcher: after a fatal stop it does not restart into a display that is gone (status $status, $(starts) starts)" \
    test "$status:$(starts)" = "0:1"

  # The logout: swipedrag would wait for input for ever; the launcher ends it.
  start_xvfb
  rm -f "$work/starts"
  session_env SWIPEDRAG_STAND_IN=idle "$launcher" &
  first=$!
  wait_until '[ "$(starts)" -eq 1 ]' 50 || true
  first_swipedrag=$(pgrep -P "$first" -x swipedrag || true)
  first_tool=$(head -n1 "$work/starts" 2>/dev/null || true)
  stop_xvfb TERM
  status=0
  wait_until "process_gone $first" 150 || kill "$first"
  wait "$first" || status=$?
  check "launcher: when the display goes away it ends, with 0 (status $status)" test "$status" -eq 0
  check "launcher: when the display goes away swipedrag and its tool end" \
    wait_until "[ -n '$first_swipedrag' ] && [ -n '$first_tool' ] && process_gone '$first_swipedrag' && process_gone '$first_tool'" 20

  # --- the opt-out -------------------------------------------------------------
  local override="$work/home/.config/autostart/swipedrag.desktop"
  (session_env "$launcher" --disable) >/dev/null
  check "launcher --disable writes a Hidden=true override" grep -qx 'Hidden=true' "$override"
  check "desktop-file-validate accepts the override" desktop-file-validate "$override"
  (session_env "$launcher" --enable) >/dev/null
  check "launcher --enable removes it" test ! -e "$override"
  mkdir -p "$(dirname "$override")"
  printf '[Desktop Entry]\nType=Application\nName=mine\nExec=swipedrag-session 2\n' >"$override"
  check "launcher --enable refuses to remove a user's own entry" enable_refused "$launcher" "$override"

  rm -rf "$work"
}
