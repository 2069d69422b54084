#!/usr/bin/env bash
# In a test session: a Windows program's output ends when the program does,
# even while another program is on the Wine desktop. A process that the program
# started and that outlives it (Wine starts its desktop process from the first
# program that needs the desktop) must not hold that output open, or ctest sees
# the program hang at exit until its time-out.
#
#   session_test.sh PROBE    PROBE: desktop_probe.exe
set -euo pipefail
run=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../cmake" && pwd)/wine-run.sh
probe=$1

# Pipes held open here, so that reads of them wait: the inputs of the two probes.
held() {
  local path
  path=$(mktemp -u)
  mkfifo "$path"
  eval "exec $1<>\"\$path\""
  rm -f "$path"
}
held 7
held 8
lines=$(mktemp) other_lines=$(mktemp) ended=$(mktemp)
other=
cleanup() {
  if [ -n "$other" ]; then kill "$other" 2>/dev/null || true; fi
  rm -f "$lines" "$other_lines" "$ended"
}
trap cleanup EXIT

waitFor() { # file, text, what
  local _
  for _ in $(seq 1 300); do
    grep -q "$2" "$1" && return 0
    sleep 0.1
  done
  echo "$3 did not start"
  exit 1
}

# The program, with its output and standard error in one pipe as under ctest;
# its reader notes the program's end and the pipe's.
{
  "$run" "$probe" <&7 2>&1
  echo "exited $(date +%s%N)"
} | {
  while read -r line; do echo "$line" >>"$lines"; done
  echo "$(date +%s%N)" >"$ended"
} &
reader=$!
waitFor "$lines" ready "the program"
# Another program on the desktop, as the other tests of a parallel run are.
"$run" "$probe" <&8 >"$other_lines" 2>/dev/null &
other=$!
waitFor "$other_lines" ready "the other program"

echo >&7
if ! timeout 20 tail --pid="$reader" -f /dev/null; then
  echo "the program's output was still open 20 s after it was told to end"
  exit 1
fi
exited=$(sed -n 's/^exited //p' "$lines")
held_ms=$((($(cat "$ended") - exited) / 1000000))
echo "the output ended ${held_ms} ms after the program"
if [ "$held_ms" -ge 3000 ]; then
  echo "something the program started held its output open"
  exit 1
fi
