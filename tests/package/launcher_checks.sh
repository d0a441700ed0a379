# Checks of the session launcher as installed, sourced by check_package.sh
# (which defines `check`). The launcher runs the installed swipedrag, on a
# private Xvfb, with tests/package/libinput first on PATH as the event source.
#   check_launcher LAUNCHER

stand_in_dir="$PWD/tests/package"
xvfb_pid=""

# Starts an Xvfb on display NUMBER, or on a free display; sets xvfb_pid and
# xvfb_display.
start_xvfb() {  # start_xvfb [NUMBER]
  local number_file="$work/displayfd.$RANDOM"
  Xvfb ${1:+":$1"} -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$number_file" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do
    if grep -q '^[0-9]' "$number_file" 2>/dev/null; then
      xvfb_display=":$(head -n1 "$number_file")"
      return 0
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || break  # the number was taken
    sleep 0.1
  done
  echo "Xvfb did not start${1:+ on :$1}" >&2
  stop_xvfb
  return 1
}

stop_xvfb() {
  [ -n "$xvfb_pid" ] || return 0
  kill -s "${1:-TERM}" "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
}

# Whether no X server listens on display NUMBER, nor holds its lock file.
display_free() {  # display_free NUMBER
  ! grep -qE "[ @]/tmp/\.X11-unix/X$1\$" /proc/net/unix && [ ! -e "/tmp/.X$1-lock" ]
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
with a DISPLAY with the screen of a server that is gone|DISPLAY=:64999.0
CASES

  # --- it finds the server whichever way DISPLAY names it --------------------
  # A remote display can not be checked from here and counts as present. This
  # Xvfb listens on no TCP port, so swipedrag does not reach it that way; it
  # runs the stand-in all the same, whose stream ends at once.
  local form display
  while IFS='|' read -r name form; do
    display=${form//"{N}"/${xvfb_display#:}}
    rm -f "$work/starts"
    status=0
    (session_env SWIPEDRAG_STAND_IN=end DISPLAY="$display" timeout 20 "$launcher") 2>/dev/null || status=$?
    check "launcher: DISPLAY=$display ($name) starts swipedrag (status $status, $(starts) starts)" \
      test "$status:$(starts)" = "0:1"
  done <<'CASES'
the display alone|:{N}
with the screen|:{N}.0
the Unix socket by name|unix:{N}.0
remote, over TCP|localhost:{N}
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

  # The logout: the X server ends, and so does swipedrag, at once and quietly,
  # as a session's normal end, whether the server stopped or was killed; and
  # however the last swipedrag ended, a new start is not blocked.
  local stop said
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
    said=$(head -c 200 "$work/logout.err" | tr '\n' ' ')
    check "launcher: when the X server ends (SIG$stop), swipedrag ends within 2 s with 0 and says nothing (status $status${said:+, said: $said})" \
      sh -c "test $status -eq 0 && test ! -s '$work/logout.err'"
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
  status=0
  (session_env "$launcher" --disable) >/dev/null 2>&1 || status=$?
  check "launcher --disable a second time is fine (status $status)" \
    sh -c "test $status -eq 0 && grep -qx 'Hidden=true' '$override'"
  (session_env "$launcher" --enable) >/dev/null
  check "launcher --enable removes it" test ! -e "$override"
  check_generator_honours_opt_out "$launcher" "$override"
  # A user's own entry of the same name, as for a factor of one's own: --disable
  # does not write over it, nor --enable remove it.
  mkdir -p "$(dirname "$override")"
  printf '[Desktop Entry]\nType=Application\nName=mine\nExec=swipedrag-session 2\n' >"$override"
  cp "$override" "$work/own.desktop"
  status=0
  (session_env "$launcher" --disable) >/dev/null 2>"$work/disable.err" || status=$?
  check "launcher --disable leaves a user's own entry as it was, byte for byte" cmp -s "$override" "$work/own.desktop"
  check "launcher --disable refuses a user's own entry, non-zero, and says why (status $status: $(head -n1 "$work/disable.err"))" \
    sh -c "test $status -ne 0 && grep -q 'was not written by --disable' '$work/disable.err'"
  check "launcher --enable refuses to remove a user's own entry" enable_refused "$launcher" "$override"
  check "launcher --enable leaves it as it was" cmp -s "$override" "$work/own.desktop"
  # A link of the user's dotfiles whose target is not there (yet): --disable
  # does not write through it into the dotfiles.
  rm -f "$override"
  ln -s "$work/dotfiles/autostart/swipedrag.desktop" "$override"
  mkdir -p "$work/dotfiles/autostart"
  status=0
  (session_env "$launcher" --disable) >/dev/null 2>"$work/disable.err" || status=$?
  check "launcher --disable with a dangling link at the entry's path writes nothing through it, keeps the link, and says why (status $status: $(head -n1 "$work/disable.err"))" \
    sh -c "test $status -ne 0 && test ! -e '$work/dotfiles/autostart/swipedrag.desktop' &&
      test \"\$(readlink '$override')\" = '$work/dotfiles/autostart/swipedrag.desktop' &&
      grep -q 'was not written by --disable' '$work/disable.err'"
  rm -f "$override"
  # The autostart directory a session manager reads is the one under
  # XDG_CONFIG_HOME, wherever that is.
  local elsewhere="$work/config/autostart/swipedrag.desktop"
  (session_env XDG_CONFIG_HOME="$work/config" "$launcher" --disable) >/dev/null
  check "launcher --disable with XDG_CONFIG_HOME elsewhere writes the override under \$XDG_CONFIG_HOME/autostart, and nothing under ~/.config" \
    sh -c "grep -qx 'Hidden=true' '$elsewhere' && test ! -e '$override'"
  (session_env XDG_CONFIG_HOME="$work/config" "$launcher" --enable) >/dev/null
  check "launcher --enable with XDG_CONFIG_HOME elsewhere removes that override" test ! -e "$elsewhere"
  stop_xvfb

  # --- a server on :P7 is not one on :P ----------------------------------------
  # On display numbers of their own, where no other test's server comes.
  local prefix=""
  for _ in $(seq 10); do
    prefix=$((1000 + RANDOM % 5400))
    display_free "$prefix" && display_free "${prefix}7" && start_xvfb "${prefix}7" && break
    prefix=""
  done
  if [ -n "$prefix" ]; then
    rm -f "$work/starts"
    status=0
    (session_env SWIPEDRAG_STAND_IN=idle DISPLAY=":$prefix" timeout 10 "$launcher") 2>/dev/null || status=$?
    check "launcher: DISPLAY=:$prefix with a server on :${prefix}7 only: exits 0 at once without starting swipedrag (status $status, $(starts) starts)" \
      test "$status:$(starts)" = "0:0"
    stop_xvfb
  else
    check "launcher: an Xvfb on a display number of its own started" false
  fi
  rm -rf "$work"
}
