#!/usr/bin/env bash
# The main job: builds the Windows deliverables and runs the viewer against the
# simulated glasses and the stand-in host service. Until the viewer is part of
# the tree, it builds what exists.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VANTREL_BUILD_DIR:-$root/build}
setup=$("$root/scripts/setup.sh")
deps=$(tail -n1 <<<"$setup")
shader_compiler=$(tail -n2 <<<"$setup" | head -n1)
export VANTREL_DEPS_PREFIX=$deps VANTREL_SHADER_COMPILER_DIR=$shader_compiler

cmake -S "$root" -B "$build/win" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw.cmake" -DVANTREL_DEPS_PREFIX="$deps" \
  -DVANTREL_SHADER_COMPILER_DIR="$shader_compiler" -DVANTREL_TEST_PREFIX=win. >/dev/null
cmake --build "$build/win" -j "$(nproc)"

viewer=$(find "$build/win" -name lumscope.exe | head -n1)
if [ -z "$viewer" ]; then
  echo "run: the viewer is not built yet; built what exists in $build/win"
  exit 0
fi
source "$root/scripts/session.sh"
session_start
exec "$root/cmake/wine-run.sh" "$viewer"
