# Starts what the Windows tests need for one run (an X server for OpenGL and
# Direct3D, a persistent wineserver, the Wine desktop) and stops them by process
# id when the calling script exits, whatever the outcome. Sourced by the run
# scripts.
#
#   session_start NAME            on an X server of its own (Xvfb)
#   session_start NAME DISPLAY    on that X server, which it neither starts nor stops
#
# NAME names the session's Wine environment, the prefix wineprefix-NAME in the
# dependency folder (VANTREL_WINEPREFIX, when set, is the prefix instead). The
# stand-in services of a prefix share its named pipes, so sessions that run at
# the same time need prefixes of their own: the main job and the tests use
# different names.

session_pids=()
session_server=
session_stop() {
  local pid
  # Interrupted, the wineserver ends every program it serves (the desktop, the
  # prefix's services) before it goes; terminated, it would leave them behind,
  # blocked for good.
  if [ -n "$session_server" ]; then
    kill -INT "$session_server" 2>/dev/null || true
    wait "$session_server" 2>/dev/null || true
  fi
  for pid in "${session_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${session_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}

session_start() {
  local name=${1:?session_start needs the name of its Wine environment}
  trap session_stop EXIT
  export VANTREL_WINEPREFIX=${VANTREL_WINEPREFIX:-${VANTREL_DEPS_DIR:-/var/cache/vantrel-deps}/wineprefix-$name}
  export WINEPREFIX=$VANTREL_WINEPREFIX WINEDEBUG=-all

  if [ -n "${2:-}" ]; then
    export DISPLAY=$2 VANTREL_DISPLAY=$2
  else
    # The server takes the first free display number itself and writes it back
    # once it accepts clients, so that sessions started at the same moment (a
    # test run beside the main job) never pick the same one.
    local fifo n
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 +extension GLX -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    session_pids+=($!)
    read -r -t 60 n <"$fifo" || true
    rm -f "$fifo"
    if [ -z "${n:-}" ]; then
      echo "session: the virtual X server did not start" >&2
      exit 1
    fi
    export DISPLAY=":$n" VANTREL_DISPLAY=":$n"
  fi

  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    # No .NET or HTML engine installers: nothing here needs them, and their prompts would wait.
    WINEDLLOVERRIDES="mscoree,mshtml=" timeout 300 wineboot --init >/dev/null 2>&1 || true
    wineserver -w || true
  fi
  # One persistent wineserver for the whole run; in the foreground so that its
  # process id is ours to stop.
  wineserver -f -p >/dev/null 2>&1 &
  session_server=$!
  sleep 0.5
  # Wine starts its desktop process from the first program that asks for the
  # desktop window, handing it that program's standard error, and ends it a
  # second after the last other program has left the desktop. Started by a
  # test, it would hold the test's output open after the test had ended, for as
  # long as other tests used the desktop: ctest, which reads that output to its
  # end, would see the test hang at exit up to its time-out. So the session
  # starts the desktop itself, from a program with nowhere to write, and keeps
  # one program of its own on it to the end. This also brings up the prefix's
  # services before the tests start many programs at once.
  local hold input ready i
  hold=$(mktemp -u) ready=$(mktemp)
  # The program that stays: its input a pipe that it holds open itself, so that
  # it waits for ever.
  mkfifo "$hold"
  exec {input}<>"$hold"
  rm -f "$hold"
  wine cmd.exe /k echo ready <&$input >"$ready" 2>/dev/null &
  session_pids+=($!)
  exec {input}<&-
  for i in $(seq 1 600); do
    grep -q ready "$ready" && break
    sleep 0.1
  done
  rm -f "$ready"
  # The desktop window, asked for once.
  timeout 60 wine rundll32.exe user32.dll,GetDesktopWindow >/dev/null 2>&1 || true
}
