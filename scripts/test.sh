#!/usr/bin/env bash
# Builds every tree and runs every test: the Windows build under Wine (with Xvfb
# for OpenGL and Direct3D), the native build under AddressSanitizer and UBSan with
# the fuzz targets, and the ThreadSanitizer build of the threaded pieces. Ends with
# ctest's summary of all of them.
#
#   scripts/test.sh            everything
#   VANTREL_FUZZ_SECONDS=600 scripts/test.sh    longer fuzzing runs
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VANTREL_BUILD_DIR:-$root/build}
jobs=$(nproc)

setup=$("$root/scripts/setup.sh")
deps=$(tail -n1 <<<"$setup")
shader_compiler=$(tail -n2 <<<"$setup" | head -n1)
export VANTREL_DEPS_PREFIX=$deps VANTREL_SHADER_COMPILER_DIR=$shader_compiler

# A Wine environment of its own, so that the main job (scripts/run.sh) can run
# beside the tests.
source "$root/scripts/session.sh"
session_start test

# The build type the deliverables ship in, with line tables for debug information:
# enough for sanitizer reports and backtraces, and much quicker to build.
configure() { # dir, extra args...
  local dir=$1; shift
  cmake -S "$root" -B "$build/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    "$@" >/dev/null
}
# The main job builds its viewer in the Windows tree too: one build in it at a time.
mkdir -p "$build"
(
  flock -n 9 || { echo "test: waiting for another build in $build/win" >&2; flock 9; }
  configure win -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw.cmake" \
    -DVANTREL_DEPS_PREFIX="$deps" -DVANTREL_SHADER_COMPILER_DIR="$shader_compiler" -DVANTREL_TEST_PREFIX=win.
  cmake --build "$build/win" -j "$jobs"
) 9>"$build/win.lock"
configure native -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVANTREL_SANITIZE=address -DVANTREL_FUZZ=ON -DVANTREL_TEST_PREFIX=native. \
  -DVANTREL_FUZZ_SECONDS="${VANTREL_FUZZ_SECONDS:-20}"
configure tsan -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVANTREL_SANITIZE=thread -DVANTREL_TEST_PREFIX=tsan.

for t in native tsan; do
  cmake --build "$build/$t" -j "$jobs"
done

# One ctest run over the three trees, so that one summary counts every test. The
# native tree's long runs (GL under the sanitizers, fuzzing) start first.
cat > "$build/CTestTestfile.cmake" <<CTEST
subdirs("native")
subdirs("tsan")
subdirs("win")
CTEST

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
cd "$build"
ctest -j "$jobs" --output-on-failure --timeout 600 "$@"
