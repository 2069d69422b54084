#!/usr/bin/env bash
# The main job: builds the viewer and runs it under Wine against the stand-in
# host service and a pair of simulated glasses, in a window on the user's X
# display when there is one, otherwise on a virtual display of its own.
#
#   scripts/run.sh                                   until the viewer's window is closed (Escape)
#   scripts/run.sh --screenshot FILE.png [--seconds N]
#                                                    for N seconds (default 5), then saves a picture of
#                                                    the window as PNG, closes it with Escape and exits
#
# Exits with the viewer's exit code.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VANTREL_BUILD_DIR:-$root/build}
screenshot=""
seconds=5
while [ $# -gt 0 ]; do
  case "$1" in
    --screenshot) screenshot=$(realpath -m "${2:?--screenshot needs a file}"); shift 2 ;;
    --seconds) seconds=${2:?--seconds needs a number}; shift 2 ;;
    *) echo "usage: $0 [--screenshot FILE.png [--seconds N]]" >&2; exit 2 ;;
  esac
done

setup=$("$root/scripts/setup.sh")
deps=$(tail -n1 <<<"$setup")
shader_compiler=$(tail -n2 <<<"$setup" | head -n1)
export VANTREL_DEPS_PREFIX=$deps VANTREL_SHADER_COMPILER_DIR=$shader_compiler

# The tests build in the same tree: one build in it at a time.
mkdir -p "$build"
(
  flock -n 9 || { echo "run: waiting for another build in $build/win" >&2; flock 9; }
  cmake -S "$root" -B "$build/win" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw.cmake" -DVANTREL_DEPS_PREFIX="$deps" \
    -DVANTREL_SHADER_COMPILER_DIR="$shader_compiler" -DVANTREL_TEST_PREFIX=win. >/dev/null
  # The viewer, the stand-in service and the simulated glasses, gathered in one folder.
  cmake --build "$build/win" -j "$(nproc)" --target lumscope_run
) 9>"$build/win.lock"
run=$build/win/run

# A Wine environment of its own, apart from the tests', whose stand-in services
# would otherwise share the named pipes of this one's.
source "$root/scripts/session.sh"
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  session_start run "$DISPLAY"
else
  session_start run
  echo "run: no X display; the viewer runs on the virtual display $DISPLAY" >&2
fi

cd "$run"  # the viewer keeps its window layout (imgui.ini) here
export WINEDLLOVERRIDES=winusb=n

# The service serves one pair of simulated glasses, whose file is their device.
: >service.log
"$root/cmake/wine-run.sh" vantrel_host_service.exe --glasses SIMGLASSES-0001 --simulated-glasses --sensor-data \
  >service.log 2>&1 &
service=$!
# The service goes before the session's X server and wineserver do; the end
# of the service (killed) must not become the script's status, nor stop the
# trap before the session is stopped.
trap 'kill "$service" 2>/dev/null || true; wait "$service" 2>/dev/null || true; session_stop' EXIT
for _ in $(seq 1 600); do
  grep -q '^ready' service.log && break
  kill -0 "$service" 2>/dev/null || { cat service.log >&2; exit 1; }
  sleep 0.1
done
grep -q '^ready' service.log || { echo "run: the stand-in service did not start" >&2; exit 1; }

if [ -z "$screenshot" ]; then
  set +e
  "$root/cmake/wine-run.sh" lumscope.exe
  exit $?
fi

"$root/cmake/wine-run.sh" lumscope.exe &
viewer=$!
# A search that ends without the window fails (timed out, or the display went):
# its status must not end the script before the viewer is ended and the reason
# given.
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Obelin$' | head -n1) || true
if [ -z "$window" ]; then
  echo "run: the viewer's window did not appear" >&2
  kill "$viewer" 2>/dev/null || true
  wait "$viewer" 2>/dev/null || true
  exit 1
fi
sleep "$seconds"
xwd -silent -id "$window" | xwdtopnm 2>/dev/null | pnmtopng >"$screenshot"
echo "run: saved $screenshot" >&2
xdotool windowfocus "$window" key Escape
set +e
wait "$viewer"
exit $?
