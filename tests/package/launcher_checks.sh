# Checks of the session launcher as installed, sourced by check_package.sh
# (which defines `check`). The launcher runs the installed swipedrag, on a
# private Xvfb, with tests/package/libinput first on PATH as the event source.
#   check_launcher LAUNCHER

stand_in_dir="$PWD/tests/package"
xvfb_pid=""

# Starts an Xvfb on a free display; sets xvfb_pid and xvfb_display.
start_xvfb() {
  local number_file="$work/displayfd.$RANDOM"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$number_file" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do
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
  [ -n "$xvfb_pid" ] || return 0
  kill -s "${1:-TERM}" "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
}

# Runs a command in the environment of a session on the test's display, with
# the stand-in tool. exec, so that a session_env started with & has the
# command's process id.
session_env() {
  exec env -i PATH="$stand_in_dir:/usr/bin:/bin" HOME="$work/home" \
    XDG_RUNTIME_DIR="$work/runtime" XDG_SESSION_TYPE=x11 DISPLAY="$xvfb_display" \
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" \
    SWIPEDRAG_TEST_DIR="$work" "$@"
}

starts() { [ -f "$work/starts" ] && wc -l <"$work/starts" || echo 0; }

# Waits up to $2 tenths of a second until command $1 succeeds.
wait_until() {
  for _ in $(seq "$2"); do
    eval "$1" && return 0
    sleep 0.1
  done
  return 1
}

process_gone() { ! kill -0 "$1" 2>/dev/null || [ "$(ps -o stat= -p "$1")" = Z ]; }

# systemd's xdg-autostart generator, which runs autostart entries on GNOME and
# KDE, turns the installed entry into a unit, and none after --disable.
generated_units() {  # generated_units OUTPUT_DIR
  rm -rf "$1" && mkdir -p "$1"
  XDG_CONFIG_DIRS=/etc/xdg XDG_CONFIG_HOME="$work/home/.config" "$generator" "$1" "$1" "$1" 2>/dev/null
  find "$1" -name 'app-swipedrag@*' -printf '%P\n' | sort
}
check_generator_honours_opt_out() {
  local launcher=$1 override=$2
  generator=/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator
  if [ ! -x "$generator" ]; then
    echo "skipped: systemd's xdg-autostart generator is not on this machine"
    return 0
  fi
  check "systemd's xdg-autostart generator makes a unit of the autostart entry" \
    test "$(generated_units "$work/generated")" = "app-swipedrag@autostart.service
xdg-desktop-autostart.target.wants/app-swipedrag@autostart.service"
  check "the generated unit runs the launcher" grep -qx "ExecStart=:$launcher" "$work/generated/app-swipedrag@autostart.service"
  (session_env "$launcher" --disable) >/dev/null
  check "after --disable the generator makes no unit of it" test -z "$(generated_units "$work/generated")"
  (session_env "$launcher" --enable) >/dev/null
}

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
    # shellcheck disable=SC2086  # split on purpose: env options and assignments
    (session_env SWIPEDRAG_STAND_IN=idle env $overrides timeout 10 "$launcher") || status=$?
    check "launcher: $name: exits 0 at once without starting swipedrag" \
      test "$status:$(starts)" = "0:0"
  done <<'CASES'
in a Wayland session|XDG_SESSION_TYPE=wayland
without DISPLAY|-u DISPLAY
with a DISPLAY whose server is gone|DISPLAY=:64999
CASES

  # --- it becomes swipedrag: one per display; the stop signals ---------------
  # The first launcher gets SIGINT at its default, as from a terminal (a
  # background job of this script would have it ignored).
  local signal expected_status first first_tool
  while IFS='|' read -r signal expected_status; do
    rm -f "$work/starts"
    session_env SWIPEDRAG_STAND_IN=idle env --default-signal=INT "$launcher" &
    first=$!
    wait_until '[ "$(starts)" -eq 1 ]' 50 || true
    check "launcher: it becomes swipedrag, and nothing of it stays to watch ($(ps -o comm= -p "$first"))" \
      test "$(ps -o comm= -p "$first")" = swipedrag
    status=0
    (session_env SWIPEDRAG_STAND_IN=idle timeout 10 "$launcher") 2>"$work/second.err" || status=$?
    sleep 0.5  # time for a wrongly started second one to show
    check "launcher: a second launch on the display exits 0, says so and starts nothing (status $status, $(starts) starts)" \
      sh -c "test '$status:$(starts)' = 0:1 && grep -q 'one runs already' '$work/second.err'"
    first_tool=$(head -n1 "$work/starts" 2>/dev/null || true)
    kill -s "$signal" "$first"
    status=0
    wait "$first" || status=$?
    check "launcher: SIG$signal ends it by SIG$signal (status $status)" test "$status" -eq "$expected_status"
    check "launcher: SIG$signal ends the tool (${first_tool:-not found})" \
      wait_until "[ -n '$first_tool' ] && process_gone '$first_tool'" 20
  done <<'CASES'
TERM|143
HUP|129
INT|130
CASES

  # --- swipedrag's ends are final ----------------------------------------------
  rm -f "$work/starts"
  status=0
  (session_env SWIPEDRAG_STAND_IN=end timeout 20 "$launcher") || status=$?
  check "launcher: the event stream's end ends it with 0, without a restart" test "$status:$(starts)" = "0:1"

  rm -f "$work/starts"
  status=0
  (session_env SWIPEDRAG_STAND_IN=fatal timeout 20 "$launcher") 2>/dev/null || status=$?
  check "launcher: a fatal stop ends it with 101, without a restart (status $status, $(starts) starts)" \
    test "$status:$(starts)" = "101:1"

  # The logout: the X server ends, and so does swipedrag, at once, whether the
  # server stopped or was killed, and however the last swipedrag ended, a new
  # start is not blocked.
  local stop
  for stop in TERM KILL; do
    rm -f "$work/starts"
    session_env SWIPEDRAG_STAND_IN=idle "$launcher" 2>"$work/logout.err" &
    first=$!
    wait_until '[ "$(starts)" -eq 1 ]' 50 || true
    first_tool=$(head -n1 "$work/starts" 2>/dev/null || true)
    stop_xvfb "$stop"
    status=0
    wait_until "process_gone $first" 20 || kill "$first"
    wait "$first" || status=$?
    check "launcher: when the X server ends (SIG$stop), swipedrag ends within 2 s with 101 (status $status)" \
      sh -c "test $status -eq 101 && grep -q 'lost the connection to the X display' '$work/logout.err'"
    check "launcher: when the X server ends (SIG$stop), the tool ends" \
      wait_until "[ -n '$first_tool' ] && process_gone '$first_tool'" 20
    start_xvfb
  done
  rm -f "$work/starts"
  session_env SWIPEDRAG_STAND_IN=idle "$launcher" &
  first=$!
  wait_until '[ "$(starts)" -eq 1 ]' 50 || true
  kill -s KILL "$first"
  wait "$first" 2>/dev/null || true
  rm -f "$work/starts"
  status=0
  (session_env SWIPEDRAG_STAND_IN=end timeout 20 "$launcher") || status=$?
  check "launcher: after a swipedrag was killed outright, the next start runs (status $status, $(starts) starts)" \
    test "$status:$(starts)" = "0:1"

  # --- the opt-out -------------------------------------------------------------
  local override="$work/home/.config/autostart/swipedrag.desktop"
  (session_env "$launcher" --disable) >/dev/null
  check "launcher --disable writes a Hidden=true override" grep -qx 'Hidden=true' "$override"
  check "desktop-file-validate accepts the override" desktop-file-validate "$override"
  (session_env "$launcher" --enable) >/dev/null
  check "launcher --enable removes it" test ! -e "$override"
  check_generator_honours_opt_out "$launcher" "$override"
  mkdir -p "$(dirname "$override")"
  printf '[Desktop Entry]\nType=Application\nName=mine\nExec=swipedrag-session 2\n' >"$override"
  check "launcher --enable refuses to remove a user's own entry" enable_refused "$launcher" "$override"

  stop_xvfb
  rm -rf "$work"
}
