#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine (run as root),
# builds the Windows static libraries of the dependencies into a cache outside
# the clone, and the stand-in shader compiler into a folder of its own there
# (standins/d3dcompiler/build.sh). A second run on the same machine only checks
# and returns. Runs at the same time wait for each other.
#
# Prints the shader compiler's folder and then the dependency prefix, on the last
# two lines of standard output.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
deps_root=${VANTREL_DEPS_DIR:-/var/cache/vantrel-deps}
log() { echo "setup: $*" >&2; }
mkdir -p "$deps_root"
# One apt run of ours at a time, and a wait for anybody else's dpkg lock.
apt_get() { flock "$deps_root/.apt.lock" apt-get -o DPkg::Lock::Timeout=600 "$@"; }

packages=(
  mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  wine wine64 xvfb xauth x11-utils libgl1-mesa-dri libglx-mesa0 libegl-mesa0 libglu1-mesa
  cmake ninja-build python3-glad flatbuffers-compiler libflatbuffers-dev
  libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev llvm dpkg-dev
  libglfw3-dev libgl-dev pkg-config bison flex libimgui-dev
  fonts-roboto-unhinted xdotool x11-apps netpbm
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt_get update -qq >&2
  apt_get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# Source packages need deb-src entries; add them beside the binary ones when absent.
src_list=/etc/apt/sources.list.d/vantrel-deb-src.sources
if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  log "enabling deb-src"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -n '/^Types:/{s/^Types:.*/Types: deb-src/;p;d};p' /etc/apt/sources.list.d/debian.sources > "$src_list"
  else
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list > /etc/apt/sources.list.d/vantrel-deb-src.list
  fi
  apt_get update -qq >&2
fi

src_packages=(fmtlib googletest benchmark glfw3 imgui)
versions=""
for s in "${src_packages[@]}"; do
  v=$(apt-cache showsrc "$s" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n1)
  if [ -z "$v" ]; then apt_get update -qq >&2; v=$(apt-cache showsrc "$s" | sed -n 's/^Version: //p' | sort -V | tail -n1); fi
  versions+="$s=$v;"
done
key=$( (cat "$here/setup.sh" "$here/../cmake/toolchain-mingw.cmake"; echo "$versions") | sha256sum | cut -c1-16)
prefix="$deps_root/$key"

# The stand-in shader compiler keeps a folder of its own, keyed on its own inputs.
shader_compiler=$("$here/../standins/d3dcompiler/build.sh" "$deps_root" | tail -n1)
finish() {
  echo "$shader_compiler"
  echo "$prefix"
  exit 0
}

[ -f "$prefix/.complete" ] && finish
exec 8>"$prefix.lock"
flock 8
[ -f "$prefix/.complete" ] && finish

log "building Windows dependencies into $prefix"
rm -rf "$prefix" && mkdir -p "$prefix"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
toolchain="$here/../cmake/toolchain-mingw.cmake"
jobs=$(nproc)

fetch() { # source package -> unpacked folder
  (cd "$work" && apt-get source -qq "$1" >/dev/null 2>&1) || { (cd "$work" && apt-get source "$1" >&2); }
  find "$work" -maxdepth 1 -mindepth 1 -type d -name "$2*" | head -n1
}
cm() { # source dir, build dir, extra args...
  local s=$1 b=$2; shift 2
  cmake -S "$s" -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >&2
  cmake --build "$b" -j "$jobs" >&2
  cmake --install "$b" >&2
}

d=$(fetch fmtlib fmtlib-)
cm "$d" "$work/b-fmt" -DFMT_DOC=OFF -DFMT_TEST=OFF

d=$(fetch googletest googletest-)
cm "$d" "$work/b-gtest" -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF

d=$(fetch benchmark benchmark-)
cm "$d" "$work/b-bench" -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
  -DBENCHMARK_ENABLE_WERROR=OFF -DGIT_VERSION=0.0.0 -DBENCHMARK_ENABLE_INSTALL=ON -DBENCHMARK_INSTALL_DOCS=OFF

d=$(fetch glfw3 glfw3-)
cm "$d" "$work/b-glfw" -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF

# Dear ImGui has no install rule of its own: compile its core and the back ends we use.
d=$(fetch imgui imgui-)
mkdir -p "$work/imgui-cmake"
cat > "$work/imgui-cmake/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(imgui CXX)
set(S "$d")
add_library(imgui STATIC \${S}/imgui.cpp \${S}/imgui_draw.cpp \${S}/imgui_tables.cpp \${S}/imgui_widgets.cpp
  \${S}/imgui_demo.cpp \${S}/backends/imgui_impl_glfw.cpp \${S}/backends/imgui_impl_opengl3.cpp
  \${S}/backends/imgui_impl_dx11.cpp)
target_include_directories(imgui PUBLIC \${S} \${S}/backends "$prefix/include")
target_compile_definitions(imgui PUBLIC ImDrawIdx=unsigned\ int)
install(TARGETS imgui ARCHIVE DESTINATION lib)
install(FILES \${S}/imgui.h \${S}/imconfig.h \${S}/imgui_internal.h \${S}/imstb_textedit.h \${S}/imstb_rectpack.h
  \${S}/imstb_truetype.h \${S}/backends/imgui_impl_glfw.h \${S}/backends/imgui_impl_opengl3.h
  \${S}/backends/imgui_impl_opengl3_loader.h \${S}/backends/imgui_impl_dx11.h DESTINATION include/imgui)
CMAKE
cm "$work/imgui-cmake" "$work/b-imgui"

# FlatBuffers' builder and verifier are header-only: the Windows build uses Debian's headers.
mkdir -p "$prefix/include"
cp -r /usr/include/flatbuffers "$prefix/include/"

echo "$versions" > "$prefix/versions.txt"
touch "$prefix/.complete"
finish
