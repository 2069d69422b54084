# Starts what the Windows tests need for one run (an X server for OpenGL and
# Direct3D, a persistent wineserver) and stops both by process id when the
# calling script exits, whatever the outcome. Sourced by the run scripts.
#
#   session_start            on an X server of its own (Xvfb)
#   session_start DISPLAY    on that X server, which it neither starts nor stops

session_pids=()
session_stop() {
  local pid
  for pid in "${session_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${session_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}

session_start() {
  trap session_stop EXIT
  export VANTREL_WINEPREFIX=${VANTREL_WINEPREFIX:-${VANTREL_DEPS_DIR:-/var/cache/vantrel-deps}/wineprefix}
  export WINEPREFIX=$VANTREL_WINEPREFIX WINEDEBUG=-all

  if [ -n "${1:-}" ]; then
    export DISPLAY=$1 VANTREL_DISPLAY=$1
  else
    # A free display number.
    local n=90
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1280x1024x24 +extension GLX -nolisten tcp >/dev/null 2>&1 &
    session_pids+=($!)
    export DISPLAY=":$n" VANTREL_DISPLAY=":$n"
    local i
    for i in $(seq 1 100); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      sleep 0.1
    done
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
  session_pids+=($!)
  # Wait for it, then let one program bring up the prefix's own services before
  # tests start many at once.
  sleep 0.5
  timeout 60 wine cmd.exe /c exit >/dev/null 2>&1 || true
}
